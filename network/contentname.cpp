#include "contentname.h"

#include <QUrl>

namespace ContentName {

QString of(const QUrl &url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    return QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1));
}

bool isSafe(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0));
}

} // namespace ContentName
