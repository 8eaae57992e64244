#pragma once

// Reads one HTTP response head as libcurl hands it over, line by line; pure, any thread.

#include <QByteArray>
#include <QDateTime>

#include <optional>

// "bytes A-B/T"; total is -1 for "*".
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
};

struct ResponseHead {
    enum class Line {
        Status, // "HTTP/..." began another response (a redirect's or an interim answer's)
        Field,
        End, // the empty line after a block of headers
    };

    int status = 0;
    qint64 contentLength = -1;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    QByteArray contentEncoding; // every such header's values, joined by ","
    QByteArray retryAfter;

    // Takes one line (with its line end, as libcurl gives it).
    Line read(const char *data, size_t length);

    // The validator its bytes can be resumed by: a strong ETag (a weak one cannot ask for a
    // range), else Last-Modified; empty when it has neither.
    QByteArray resumeValidator() const;
    // Whether it shows validator, as the bytes already kept were resumed by.
    bool shows(const QByteArray &validator) const;
    // Whether the body is the file as it is: no coding other than identity.
    bool isIdentity() const;

    static std::optional<ContentRange> parseContentRange(const QByteArray &value);
    // What a Retry-After (seconds or an HTTP date) asks for at now; -1 when it is absent or
    // cannot be read. Seconds are capped at capMs plus a second.
    static qint64 retryAfterMs(const QByteArray &value, const QDateTime &now, qint64 capMs);
};
