/*
 * Reads and writes the small text record kept beside a partial file, and manages the names in the
 * partial folder. A record is a header line followed by url, validator, length and boot lines.
 * read rejects links, oversized files, a wrong header and any record without a valid URL and a
 * non-negative length. write builds the text in a ".new" file and commits it over the record.
 * PartialFolder names each partial file after a digest of its content name, and takeOverEarlier
 * renames older name-keyed pairs to that form before removing every other entry.
 */
#include "partialrecord.h"

#include "app/platform.h"
#include "network/contentname.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// The first line of every record; read rejects a file whose first line differs.
const QByteArray header = QByteArrayLiteral("zalvo-partial 1");
constexpr qint64 largestRecord = 16 * 1024;
// Hex digits kept of the SHA-256, i.e. 128 of its 256 bits; ownerOf checks for the same count.
constexpr int digestDigits = 32;

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// Removes the file or link at path, never what a link points to.
bool removeEntry(const QString &path)
{
    // A link to a folder is removed as a folder on Windows.
    return QFile::remove(path) || QDir().rmdir(path);
}

} // namespace

std::optional<PartialRecord> PartialRecord::read(const QString &path, bool *present)
{
    const QFileInfo info(path);
    // The link itself is checked, so a record is never read through a link, yet present still
    // reports it so that restart removes what stands there.
    const bool isLink = info.isSymLink();
    if (present)
        *present = isLink || info.exists();
    if (isLink || !info.isFile() || info.size() > largestRecord)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reading at most largestRecord bytes also bounds a file that grew after the size check.
    const QList<QByteArray> lines = file.read(largestRecord).split('\n');
    if (lines.value(0) != header)
        return std::nullopt;
    PartialRecord record;
    bool hasLength = false;
    // Lines without a key before "=" and unknown keys are skipped; a repeated key keeps its last
    // value.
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
    // A missing validator or boot still reads; resume then refuses an empty validator.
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
    // On any failure the record already in place is left as it was, which checkpoint relies on.
    if (!Platform::createNewFile(file, temporary))
        return false;
    if (file.write(text) != text.size()) {
        file.close();
        QFile::remove(temporary);
        return false;
    }
    return Platform::commitFile(file, temporary, path);
}

namespace PartialFolder {

QString fileName(const QString &name)
{
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256);
    // The 64 hex digits of the digest are cut to their first 32.
    return QString::fromLatin1(digest.toHex().left(digestDigits));
}

QString recordSuffix()
{
    return QStringLiteral(".resume");
}

QString ownerOf(const QString &entry)
{
    const QString owner = entry.left(digestDigits);
    if (owner.size() != digestDigits)
        return QString();
    for (const QChar c : owner) {
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return QString();
    }
    const QString rest = entry.mid(digestDigits);
    // For example, a 32-digit name followed by ".resume" or ".resume.new" belongs to that name;
    // with any other tail it belongs to none.
    if (rest.isEmpty() || rest == recordSuffix() || rest == recordSuffix() + QStringLiteral(".new"))
        return owner;
    return QString();
}

// True only for a real folder at path; any file or link there is removed and false returned.
bool settle(const QString &path)
{
    const QFileInfo info(path);
    if (!isLink(info) && info.isDir())
        return true;
    if (isLink(info) || info.exists())
        removeEntry(path);
    return false;
}

void takeOverEarlier(const QString &path)
{
    const QDir::Filters filter = QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot;
    const QStringList entries = QDir(path).entryList(filter, QDir::Name);
    const QSet<QString> present(entries.begin(), entries.end());
    for (const QString &entry : entries) {
        // Only entries not yet named by digest and that have a record beside them are taken over.
        if (!ownerOf(entry).isEmpty() || !present.contains(entry + recordSuffix()))
            continue;
        const QString data = path + entry;
        const QString recordPath = data + recordSuffix();
        const QFileInfo info(data);
        // A file that reads as a record is one, whatever its name.
        if (isLink(info) || !info.isFile() || PartialRecord::read(data))
            continue;
        const std::optional<PartialRecord> record = PartialRecord::read(recordPath);
        if (!record || !ContentName::isSafe(entry) || ContentName::of(record->url) != entry)
            continue;
        const QString target = path + fileName(entry);
        // If the data moved but its record did not, the moved data goes, since it could not be
        // resumed.
        if (Platform::renameIfAbsent(data, target, false)
            && !Platform::renameIfAbsent(recordPath, target + recordSuffix(), false))
            QFile::remove(target);
    }
    // Listed again after the renames: each entry not owned by a digest name goes, folders wholly
    // and links only as entries.
    for (const QString &entry : QDir(path).entryList(filter)) {
        if (!ownerOf(entry).isEmpty())
            continue;
        const QFileInfo info(path + entry);
        if (info.isDir() && !isLink(info))
            QDir(path + entry).removeRecursively();
        else
            removeEntry(path + entry);
    }
}

} // namespace PartialFolder
