#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// What is known about a partial file, kept beside it: where it comes from, the validator
// its bytes belong to (ETag, else Last-Modified), how many of them reached the disk and in
// which start of the machine (Platform::bootId()). A few "key=value" lines under a header
// line.
struct PartialRecord {
    QUrl url;
    QByteArray validator;
    qint64 length = 0;
    QByteArray boot;

    // nullopt when path holds no record (or a link, or anything else). present, when given,
    // tells whether anything stands at path.
    static std::optional<PartialRecord> read(const QString &path, bool *present = nullptr);
    // Replaces the record at path durably, never writing through a link planted there.
    bool write(const QString &path) const;
};
