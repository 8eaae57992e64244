#include "partialrecord.h"

#include "app/platform.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray header = QByteArrayLiteral("zalvo-partial 1");
constexpr qint64 largestRecord = 16 * 1024;

} // namespace

std::optional<PartialRecord> PartialRecord::read(const QString &path, bool *present)
{
    const QFileInfo info(path);
    const bool isLink = info.isSymLink();
    if (present)
        *present = isLink || info.exists();
    if (isLink || !info.isFile() || info.size() > largestRecord)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.read(largestRecord).split('\n');
    if (lines.value(0) != header)
        return std::nullopt;
    PartialRecord record;
    bool hasLength = false;
    for (const QByteArray &line : lines.mid(1)) {
        const int equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "url")
            record.url = QUrl::fromEncoded(value, QUrl::StrictMode);
        else if (key == "validator")
            record.validator = value;
        else if (key == "length")
            record.length = value.toLongLong(&hasLength);
        else if (key == "boot")
            record.boot = value;
    }
    if (!record.url.isValid() || !hasLength || record.length < 0)
        return std::nullopt;
    return record;
}

bool PartialRecord::write(const QString &path) const
{
    const QByteArray text = header + "\nurl=" + url.toEncoded() + "\nvalidator=" + validator
        + "\nlength=" + QByteArray::number(length) + "\nboot=" + boot + '\n';
    const QString temporary = path + QStringLiteral(".new");
    QFile file;
    if (!Platform::createNewFile(file, temporary))
        return false;
    if (file.write(text) != text.size()) {
        file.close();
        QFile::remove(temporary);
        return false;
    }
    return Platform::commitFile(file, temporary, path);
}
