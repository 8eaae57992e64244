/*
 * Parses a response head line by line into a ResponseHead, starting it over at each status line so
 * that only the last response's fields remain. It also answers questions about resumption and
 * content coding, and parses Content-Range and Retry-After values. read fills the fields; the
 * other members only look at them.
 */
#include "responsehead.h"

#include <QList>
#include <QLocale>

#include <algorithm>

ResponseHead::Line ResponseHead::read(const char *data, size_t length)
{
    const QByteArray line = QByteArray(data, int(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        *this = ResponseHead();
        // The status code is the second space-separated word: "HTTP/1.1 206 Partial Content" gives
        // 206, and an unreadable one gives 0.
        status = line.split(' ').value(1).toInt();
        return Line::Status;
    }
    if (line.isEmpty())
        return Line::End;
    const int colon = line.indexOf(':');
    // A line with no colon, or one that starts with a colon, counts as a field but is stored
    // nowhere.
    if (colon <= 0)
        return Line::Field;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 announced = value.toLongLong(&ok);
        // An unreadable or negative length leaves -1, meaning unknown.
        contentLength = ok && announced >= 0 ? announced : -1;
    } else if (name == "etag") {
        etag = value;
    } else if (name == "last-modified") {
        lastModified = value;
    } else if (name == "content-range") {
        contentRange = value;
    } else if (name == "content-encoding") {
        contentEncoding += (contentEncoding.isEmpty() ? "" : ",") + value;
    } else if (name == "retry-after") {
        retryAfter = value;
    }
    return Line::Field;
}

QByteArray ResponseHead::resumeValidator() const
{
    return !etag.isEmpty() && !etag.startsWith("W/") ? etag : lastModified;
}

bool ResponseHead::shows(const QByteArray &validator) const
{
    // A strong ETag starts with a quote, so a validator is compared against the header it was
    // taken from; an empty validator never matches.
    const bool byTag = validator.startsWith('"');
    return !validator.isEmpty() && (byTag ? etag : lastModified) == validator;
}

bool ResponseHead::isIdentity() const
{
    const QList<QByteArray> codings = contentEncoding.split(',');
    return std::all_of(codings.begin(), codings.end(), [](const QByteArray &coding) {
        const QByteArray name = coding.trimmed().toLower();
        // With no Content-Encoding header, the split gives one empty coding, which counts as
        // identity; "identity, gzip" does not.
        return name.isEmpty() || name == "identity";
    });
}

std::optional<ContentRange> ResponseHead::parseContentRange(const QByteArray &value)
{
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArray rangeText = value.mid(6).trimmed();
    const int dash = rangeText.indexOf('-');
    const int slash = rangeText.indexOf('/');
    // At least one character must stand before the dash and between dash and slash: "bytes
    // 100-199/1000" gives first 100, last 199, total 1000.
    if (dash <= 0 || slash <= dash + 1)
        return std::nullopt;
    ContentRange range;
    bool ok = false;
    range.first = rangeText.left(dash).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    range.last = rangeText.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok || range.last < range.first)
        return std::nullopt;
    const QByteArray totalText = rangeText.mid(slash + 1);
    if (totalText == "*")
        return range;
    range.total = totalText.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return range;
}

qint64 ResponseHead::retryAfterMs(const QByteArray &value, const QDateTime &now, qint64 capMs)
{
    if (value.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    // Delta seconds: "120" with capMs 60000 gives min(120, 61) * 1000 = 61000.
    if (ok)
        return seconds < 0 ? -1 : qMin(seconds, capMs / 1000 + 1) * 1000;
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(value),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    // The format's GMT is literal text, so the parsed time is marked as UTC; a date already past
    // gives 0.
    when.setTimeSpec(Qt::UTC);
    return qMax<qint64>(0, now.msecsTo(when));
}
