#include "contentrecord.h"

#include "app/constants.h"
#include "app/platform.h"
#include "network/contentversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QStringList>

Q_LOGGING_CATEGORY(lcContentRecord, "zalvo.controller.record")

namespace {

const QByteArray filesHeader = QByteArrayLiteral("zalvo-content-files 1");
// The list of a large library is still only a few MiB; anything beyond is not ours.
constexpr qint64 largestList = 64 * 1024 * 1024;

QString versionPath()
{
    return Constants::dataPath + QLatin1Char('/') + Constants::contentRecordFile;
}

QString filesPath()
{
    return Constants::dataPath + QLatin1Char('/') + Constants::contentFilesFile;
}

int readVersion()
{
    QFile file(versionPath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return ContentVersion::parse(QString::fromLatin1(file.read(64))).value_or(0);
}

// Replaces path with text: flushed, then renamed over it; never written through a link.
bool replaceDurably(const QString &path, const QByteArray &text)
{
    QDir().mkpath(Constants::dataPath);
    QFile file;
    const QString newPath = path + QStringLiteral(".new");
    if (!Platform::createNewFile(file, newPath))
        return false;
    if (file.write(text) != text.size()) {
        file.close();
        QFile::remove(newPath);
        return false;
    }
    return Platform::commitFile(file, newPath, path);
}

} // namespace

namespace ContentRecord {

Record read()
{
    Record record;
    record.version = readVersion();
    if (record.version == 0)
        return record;
    QFile file(filesPath());
    if (!Platform::isRegularFile(filesPath()) || !file.open(QIODevice::ReadOnly)
        || file.size() > largestList)
        return record;
    const QList<QByteArray> lines = file.read(largestList).split('\n');
    if (lines.value(0) != filesHeader
        || lines.value(1) != "version=" + QByteArray::number(record.version))
        return record;
    const QByteArray completed = lines.value(2);
    if (completed.startsWith("completed="))
        record.completed = QDateTime::fromString(QString::fromLatin1(completed.mid(10)),
                                                 Qt::ISODate);
    // A list cut short (a disk that filled) ends without its closing line: it proves nothing.
    if (lines.size() < 5 || lines.at(lines.size() - 2) != "end" || !lines.constLast().isEmpty())
        return record;
    for (int i = 3; i < lines.size() - 2; ++i) {
        const QByteArray &line = lines.at(i);
        const int space = line.indexOf(' ');
        bool ok = false;
        const qint64 size = line.left(space).toLongLong(&ok);
        if (space <= 0 || !ok || size < 0)
            return record;
        record.files.push_back({ line.mid(space + 1), size });
    }
    record.hasFiles = true;
    return record;
}

int heldVersion()
{
    const Record record = read();
    if (!record.hasFiles) {
        if (record.version > 0)
            qCInfo(lcContentRecord) << "no file list for version" << record.version
                                    << "yet: the installation is checked by a run";
        return 0;
    }
    int version = record.version;
    // One query a file: a start with a large library must not wait for this.
    for (const HeldFile &held : record.files) {
        const QString path = QString::fromUtf8(held.path);
        const qint64 size = Platform::regularFileSize(path, held.path);
        if (size < 0) {
            qCWarning(lcContentRecord) << path << "is missing: the installation is incomplete";
            version = 0;
        } else if (size < held.size && !QFileInfo(path).isSymLink()) {
            // Cut short: a present name is never fetched again, so it has to go.
            qCWarning(lcContentRecord) << path << "is shorter than it arrived, removed";
            QFile::remove(path);
            version = 0;
        }
    }
    return version;
}

bool write(int version, const QStringList &paths)
{
    QByteArray list = filesHeader + "\nversion=" + QByteArray::number(version)
        + "\ncompleted=" + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + '\n';
    QSet<QString> seen;
    for (const QString &path : paths) {
        if (seen.contains(path))
            continue;
        seen.insert(path);
        const QFileInfo info(path);
        if (info.isFile())
            list += QByteArray::number(info.size()) + ' ' + path.toUtf8() + '\n';
    }
    list += "end\n";
    // The list first: a version without its list is checked again, never taken on trust.
    if (!replaceDurably(filesPath(), list)
        || !replaceDurably(versionPath(), QByteArray::number(version) + '\n')) {
        qCWarning(lcContentRecord) << "cannot record the content version" << version;
        return false;
    }
    return true;
}

} // namespace ContentRecord
