/*
 * Turns a URL into the name its content is stored under, and decides whether that name may be
 * written into a content folder as it is. of() decodes only the last path segment. isSafe()
 * refuses a name for any of these: trailing dots or spaces, separators, control characters, a
 * Windows device name, or a match with the partial folder's name. For that match, sameEntry()
 * compares the way Windows does, ignoring case and trailing dots and spaces.
 */
#include "contentname.h"

#include <QUrl>

namespace ContentName {

namespace {

QString withoutTrailingDotsAndSpaces(const QString &name)
{
    // Walks back from the end while the last kept character is a dot or a space: "a.. " keeps "a",
    // and "..." keeps nothing.
    int end = name.size();
    while (end > 0
           && (name.at(end - 1) == QLatin1Char('.') || name.at(end - 1) == QLatin1Char(' ')))
        --end;
    return name.left(end);
}

// Names Windows gives to devices, whatever the extension: "CON.mp4" opens the console.
bool isDeviceName(const QString &name)
{
    static const QStringList devices = { QStringLiteral("CON"), QStringLiteral("PRN"),
                                         QStringLiteral("AUX"), QStringLiteral("NUL") };
    // indexOf gives -1 when there is no dot, and left(-1) keeps the whole name, so "nul" and
    // "nul.txt" both test the base "nul".
    QString base = name.left(name.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    if (devices.contains(base, Qt::CaseInsensitive))
        return true;
    if (base.size() != 4
        || !(base.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)
             || base.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive)))
        return false;
    const QChar digit = base.at(3);
    return (digit >= QLatin1Char('1') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9)
        || digit == QChar(0x00B2) || digit == QChar(0x00B3);
}

} // namespace

QString of(const QUrl &url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    // lastIndexOf gives -1 when the path has no '/', so mid(0) keeps the whole path.
    return QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1));
}

bool isSafe(const QString &name)
{
    // A trailing dot or space is stripped by Windows: "a.mp4." would land on "a.mp4", and
    // "." and ".." are refused with them.
    if (name.isEmpty() || name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    static const QString reserved = QStringLiteral("/\\:<>\"|?*");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || reserved.contains(c))
            return false;
    }
    return !isDeviceName(name) && !sameEntry(name, partialFolderName());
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
