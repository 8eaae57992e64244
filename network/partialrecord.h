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

// The files of a partial folder. Partial files are kept under a digest of their content
// name and their records beside them with ".resume" added, so that no content name can
// take another file's record, nor a record a content name's partial file.
namespace PartialFolder {

// The name of the partial file of content name: the first 32 hex digits of the SHA-256
// of its UTF-8.
QString fileName(const QString &name);
// What a record's name adds to its partial file's.
QString recordSuffix();
// The partial file name that entry (a partial file, its record or the record's
// temporary) belongs to; empty when entry is none of the engine's.
QString ownerOf(const QString &entry);

// Makes sure that whatever stands at path (the partial folder, without a trailing "/") is
// a real folder: a link (the link itself, never what it points to) or a file there is
// removed. True when a real folder is there.
bool settle(const QString &path);

// Moves the partial files that earlier versions kept under their content names in the
// partial folder at path (with its "/") to the engine's names, each only with a record
// that names it; everything else there that is not the engine's is removed.
void takeOverEarlier(const QString &path);

} // namespace PartialFolder
