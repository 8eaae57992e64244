#include "contentname.h"

#include <QUrl>

namespace ContentName {

namespace {

QString withoutTrailingDotsAndSpaces(const QString &name)
{
    int end = name.size();
    while (end > 0
           && (name.at(end - 1) == QLatin1Char('.') || name.at(end - 1) == QLatin1Char(' ')))
        --end;
    return name.left(end);
}

} // namespace

QString of(const QUrl &url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    return QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1));
}

bool isSafe(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !name.contains(QChar(0)) && !sameEntry(name, partialFolderName());
}

QString partialFolderName()
{
    return QStringLiteral(".partial");
}

bool sameEntry(const QString &name, const QString &other)
{
    return withoutTrailingDotsAndSpaces(name).compare(withoutTrailingDotsAndSpaces(other),
                                                      Qt::CaseInsensitive)
        == 0;
}

} // namespace ContentName
