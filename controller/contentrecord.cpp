#include "contentrecord.h"

#include "app/constants.h"
#include "app/platform.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcContentRecord, "zalvo.controller.record")

namespace {

QString recordPath()
{
    return Constants::dataPath + QLatin1Char('/') + Constants::contentRecordFile;
}

} // namespace

namespace ContentRecord {

int read()
{
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = file.read(64).trimmed();
    bool ok = false;
    const int version = line.toInt(&ok);
    return ok && version > 0 ? version : 0;
}

bool write(int version)
{
    QDir().mkpath(Constants::dataPath);
    QFile file;
    const QString newPath = recordPath() + QStringLiteral(".new");
    const QByteArray text = QByteArray::number(version) + '\n';
    if (!Platform::createNewFile(file, newPath)) {
        qCWarning(lcContentRecord) << "cannot record the content version" << version;
        return false;
    }
    if (file.write(text) != text.size()) {
        file.close();
        QFile::remove(newPath);
        qCWarning(lcContentRecord) << "cannot record the content version" << version;
        return false;
    }
    return Platform::commitFile(file, newPath, recordPath());
}

} // namespace ContentRecord
