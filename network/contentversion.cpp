/*
 * Checks that a number, or an eight-digit text, is a content version: a real calendar date from
 * the initial version up to 99991231.
 */
#include "contentversion.h"

#include <QDate>

namespace ContentVersion {

bool isValid(qint64 number)
{
    if (number < initial || number > 99991231)
        return false;
    // A number ending in 0230 fails here, since February has no 30th day.
    return QDate::isValid(int(number / 10000), int(number / 100 % 100), int(number % 100));
}

std::optional<int> parse(const QString &text)
{
    const QString digits = text.trimmed();
    if (digits.size() != 8)
        return std::nullopt;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int number = digits.toInt();
    return isValid(number) ? std::optional<int>(number) : std::nullopt;
}

} // namespace ContentVersion
