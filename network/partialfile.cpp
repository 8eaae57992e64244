#include "partialfile.h"

#include "network/partialrecord.h"
#include "network/transferflusher.h"

#include <QLoggingCategory>

#include <cstring>
#include <new>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

namespace {

// The file is written in pieces of this size, one write() each.
constexpr int pieceSize = 64 * 1024;
// Beyond its first MiB a file is written around the page cache where the platform can, in
// pieces of a MiB written by the flusher: copying a large file into the page cache cost
// more processor time than receiving it, and its last flush still had it all to write.
constexpr qint64 directAfter = 1024 * 1024;
constexpr int directPieceSize = 1024 * 1024;
// Pieces of one file handed to the flusher at a time; the loop waits beyond that.
constexpr int piecesInFlight = 3;
// Of what goes through the page cache, the disk is asked to start writing every this many
// bytes, so that the flushes find little left. After every piece it cost more system time
// for no gain; at the end of every small file it cost the loop more than the file's own
// flush gained.
constexpr qint64 writeBackEvery = 1024 * 1024;
// Every this many bytes the partial file is flushed and its record confirms the length.
// What a killed process wrote is resumed whole; only a power cut loses up to this much.
constexpr qint64 syncEvery = 16 * 1024 * 1024;

PartialFile::Piece newPiece(int size)
{
    return PartialFile::Piece(static_cast<char *>(
        ::operator new[](size_t(size), std::align_val_t(Platform::directAlignment))));
}

} // namespace

void PartialFile::PieceDeleter::operator()(char *piece) const
{
    ::operator delete[](piece, std::align_val_t(Platform::directAlignment));
}

PartialFile::PartialFile(const TransferDisk &diskCalls, const QString &folderPath,
                         const QString &name, const QUrl &source)
    : disk(diskCalls), folder(folderPath),
      partialPath(TransferQueue::partialFile(folderPath, name)),
      record(partialPath + PartialFolder::recordSuffix()), url(source)
{
}

void PartialFile::newAttempt()
{
    fetchedUnder.clear();
    buffered = 0;
    capacity = pieceSize;
    direct = false;
    directTried = false;
    onDisk = 0;
    checkpointAt = 0;
    hadRecord = false;
    recordStands = false;
    checkpointQueued = false;
    flushFailure = int(Platform::FlushResult::Done);
    confirmed = 0;
}

qint64 PartialFile::resume(bool lookForRecord)
{
    if (!lookForRecord)
        return 0;
    const std::optional<PartialRecord> kept = PartialRecord::read(record, &hadRecord);
    if (!kept || kept->url.toEncoded() != url.toEncoded() || kept->validator.isEmpty()
        || kept->length <= 0)
        return 0;
    const bool sameBoot = !kept->boot.isEmpty() && kept->boot == Platform::bootId();
    const bool opened = Platform::openExistingFile(file, partialPath);
    const qint64 size = opened ? file.size() : -1;
    const qint64 length = sameBoot ? size : kept->length;
    if (!opened || size < kept->length || !file.resize(length) || !file.seek(length)) {
        file.close();
        return 0;
    }
    fetchedUnder = kept->validator;
    onDisk = checkpointAt = length;
    confirmed = kept->length;
    recordStands = true;
    capacity = pieceSize - int(onDisk % Platform::directAlignment);
    return length;
}

bool PartialFile::restart(const QByteArray &validator)
{
    file.close();
    if (hadRecord)
        QFile::remove(record);
    recordStands = false;
    onDisk = checkpointAt = confirmed = 0;
    capacity = pieceSize;
    fetchedUnder = validator;
    return Platform::createNewFile(file, partialPath);
}

PartialFile::Written PartialFile::append(const char *data, size_t size, qint64 expected,
                                         TransferFlusher &flusher)
{
    while (size > 0) {
        if (direct) {
            if (!buffer)
                buffer = takePiece();
        } else if (bufferSize < capacity) {
            buffer = newPiece(capacity);
            bufferSize = capacity;
        }
        const size_t part = std::min(size, size_t(capacity - buffered));
        std::memcpy(buffer.get() + buffered, data, part);
        buffered += int(part);
        data += part;
        size -= part;
        if (buffered == capacity) {
            const Written result = writeBuffer(expected, flusher);
            if (result != Written::Done)
                return result;
        }
    }
    switch (failure()) {
    case Platform::FlushResult::Done:
        return Written::Done;
    case Platform::FlushResult::NoSpace:
        qCWarning(lcTransfer) << "cannot flush" << partialPath;
        return Written::NoSpace;
    case Platform::FlushResult::Failed:
        break;
    }
    qCWarning(lcTransfer) << "cannot flush" << partialPath;
    return Written::Failed;
}

PartialFile::Written PartialFile::writeBuffer(qint64 expected, TransferFlusher &flusher)
{
    if (buffered == 0)
        return Written::Done;
    if (direct) {
        // Its failure comes back through flushFailure.
        {
            std::lock_guard<std::mutex> lock(piecesMutex);
            ++piecesOut;
        }
        flusher.write(*this, std::move(buffer), onDisk, buffered);
        onDisk += buffered;
        buffered = 0;
        return Written::Done;
    }
    if (file.write(buffer.get(), buffered) == buffered && file.flush()) {
        const qint64 blockStart = onDisk - onDisk % writeBackEvery;
        onDisk += buffered;
        if (onDisk - blockStart >= writeBackEvery)
            Platform::startWriteBack(file.handle(), blockStart, onDisk - blockStart);
        buffered = 0;
        capacity = pieceSize;
        // Only a file with more than a piece still to come is worth it.
        if (!directTried && onDisk >= directAfter
            && (expected < 0 || expected - onDisk > directPieceSize)) {
            directTried = true;
            if (Platform::setDirectWrites(file.handle(), true)) {
                direct = true;
                capacity = directPieceSize;
                buffer.reset();
                bufferSize = 0;
            }
        }
        return Written::Done;
    }
    const qint64 free = disk.freeBytes(folder);
    const Written result = free >= 0 && free < buffered ? Written::NoSpace : Written::Failed;
    qCWarning(lcTransfer) << "cannot write" << partialPath << file.errorString();
    buffered = 0;
    return result;
}

bool PartialFile::takeCheckpoint()
{
    // Without a validator the bytes cannot be resumed anyway.
    if (onDisk - checkpointAt < syncEvery || fetchedUnder.isEmpty() || checkpointQueued.load())
        return false;
    checkpointAt = onDisk;
    checkpointQueued = true;
    return true;
}

void PartialFile::freeBuffer()
{
    buffer.reset();
    bufferSize = 0;
}

// A piece to gather into once the flusher has handed one back, or a new one while fewer
// than piecesInFlight are being written.
PartialFile::Piece PartialFile::takePiece()
{
    std::unique_lock<std::mutex> lock(piecesMutex);
    piecesBack.wait(lock, [&] { return !spare.empty() || piecesOut < piecesInFlight; });
    if (spare.empty())
        return newPiece(directPieceSize);
    Piece piece = std::move(spare.back());
    spare.pop_back();
    return piece;
}

void PartialFile::writePiece(Piece piece, qint64 offset, qint64 length)
{
    if (failure() == Platform::FlushResult::Done) {
        const int handle = file.handle();
        // A file's last piece is seldom a whole number of blocks.
        if (length % Platform::directAlignment != 0)
            Platform::setDirectWrites(handle, false);
        Platform::FlushResult result = Platform::writeAt(handle, piece.get(), length, offset);
        // A file system may refuse what it accepted the switch for; the page cache then.
        if (result == Platform::FlushResult::Failed && Platform::setDirectWrites(handle, false))
            result = Platform::writeAt(handle, piece.get(), length, offset);
        if (result != Platform::FlushResult::Done) {
            qCWarning(lcTransfer) << "cannot write" << partialPath;
            flushFailure = int(result);
        }
    }
    {
        std::lock_guard<std::mutex> lock(piecesMutex);
        spare.push_back(std::move(piece));
        --piecesOut;
    }
    piecesBack.notify_all();
}

void PartialFile::checkpoint(qint64 length)
{
    if (failure() != Platform::FlushResult::Done)
        return;
    const Platform::FlushResult result = disk.syncFile(file.handle());
    if (result != Platform::FlushResult::Done) {
        qCWarning(lcTransfer) << "cannot flush" << partialPath;
        flushFailure = int(result);
        return;
    }
    confirmed = length;
    PartialRecord written;
    written.url = url;
    written.validator = fetchedUnder;
    written.length = length;
    written.boot = Platform::bootId();
    recordWritten = true;
    // A record that cannot be replaced stays as it was, still true of the bytes it confirms.
    if (written.write(record))
        recordStands = true;
    else
        qCWarning(lcTransfer) << "cannot write" << record;
}

void PartialFile::keep(qint64 length)
{
    if (length > confirmed)
        checkpoint(length);
    file.close();
    dropUnrecorded();
}

Platform::FlushResult PartialFile::closeFinished()
{
    Platform::FlushResult result = failure();
    if (result == Platform::FlushResult::Done)
        result = dataFlushed;
    file.close();
    if (result != Platform::FlushResult::Done) {
        // Kept for resuming from what its record confirms.
        qCWarning(lcTransfer) << "cannot flush" << partialPath;
        flushFailure = int(result);
        dropUnrecorded();
    }
    return result;
}

void PartialFile::dropUnrecorded()
{
    if (recordStands)
        return;
    remove();
    onDisk = 0;
}

void PartialFile::remove() const
{
    QFile::remove(partialPath);
    QFile::remove(record);
}

void PartialFile::forgetSpare()
{
    std::lock_guard<std::mutex> lock(piecesMutex);
    spare.clear();
}
