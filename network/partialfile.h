#pragma once

// One file's bytes on their way into its partial file; owned by whoever holds its transfer.

// Pieces are gathered and written (beyond the first MiB by the flusher, around the page
// cache), flushed and confirmed by a record; the loop owns it while the transfer runs, the
// flusher while it is handed over, and only pieces and failures cross between the two.

#include "app/platform.h"
#include "network/transferqueue.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class TransferFlusher;

class PartialFile
{
public:
    // Memory for pieces of a file, aligned for writes around the page cache.
    struct PieceDeleter {
        void operator()(char *piece) const;
    };
    using Piece = std::unique_ptr<char[], PieceDeleter>;

    enum class Written { Done, NoSpace, Failed };

    // folder: with its "/"; name: the checked content name.
    PartialFile(const TransferDisk &disk, const QString &folder, const QString &name,
                const QUrl &url);

    const QString &path() const { return partialPath; }
    const QString &recordPath() const { return record; }
    const QByteArray &validator() const { return fetchedUnder; }
    bool isOpen() const { return file.isOpen(); }
    // Bytes written into it, and with those still gathered.
    qint64 written() const { return onDisk; }
    qint64 length() const { return onDisk + buffered; }
    // A flush or write on the flusher's side failed: its bytes may not be on the disk.
    Platform::FlushResult failure() const { return Platform::FlushResult(flushFailure.load()); }

    // The loop's side.
    void newAttempt();
    // Opens what an earlier attempt kept, cut back to what its record confirms (after a
    // power cut the tail may be garbage); since the same start of the machine every byte
    // written is there, however the process ended. The length to resume from, 0 for none.
    qint64 resume(bool lookForRecord);
    // The whole file comes: what was kept goes and a new file is made, its bytes fetched
    // under validator.
    bool restart(const QByteArray &validator);
    Written append(const char *data, size_t size, qint64 expected, TransferFlusher &flusher);
    // Writes what is gathered.
    Written writeBuffer(qint64 expected, TransferFlusher &flusher);
    // Whether a checkpoint is due: one at a time, since a later one confirms more. Taking it
    // marks it asked for.
    bool takeCheckpoint();
    void freeBuffer();
    void close() { file.close(); }

    // The flusher's side.
    void writePiece(Piece piece, qint64 offset, qint64 length);
    // Flushes the first length bytes and records that length as confirmed.
    void checkpoint(qint64 length);
    void checkpointDone() { checkpointQueued = false; }
    // A last checkpoint if it grew since, then closed; without a record it goes.
    void keep(qint64 length);
    // Flushed data of a finished file, as syncFile (or a shared flush) found it.
    void setDataFlushed(Platform::FlushResult result) { dataFlushed = result; }
    // Its data's flush, closed; false, kept for resuming from its record, when it failed.
    Platform::FlushResult closeFinished();
    int handle() const { return file.handle(); }
    bool hadRecords() const { return hadRecord || recordWritten; }
    // A partial file without a record can be neither resumed nor told from another file's.
    void dropUnrecorded();
    void remove() const;
    // All its pieces are back: another attempt starts through the page cache again.
    void forgetSpare();

private:
    Piece takePiece();

    const TransferDisk &disk;
    const QString folder;
    const QString partialPath;
    const QString record;
    const QUrl url;

    QFile file;
    QByteArray fetchedUnder; // the validator its bytes belong to
    Piece buffer;
    int bufferSize = 0;
    int capacity = 0; // of the piece being gathered
    int buffered = 0;
    bool direct = false; // written around the page cache, by the flusher
    bool directTried = false;
    qint64 onDisk = 0;
    qint64 checkpointAt = 0; // bytes written when the last checkpoint was asked for
    bool hadRecord = false; // something stood where its record goes when the attempt began
    // A record of its bytes stands beside it: the one resumed from, or one written since.
    bool recordStands = false;

    std::mutex piecesMutex;
    std::condition_variable piecesBack;
    int piecesOut = 0; // guarded by piecesMutex: handed over to be written
    std::vector<Piece> spare; // guarded by piecesMutex: handed back

    std::atomic<bool> checkpointQueued { false };
    std::atomic<int> flushFailure { int(Platform::FlushResult::Done) };
    // The flusher's own.
    qint64 confirmed = 0; // the length its record confirms
    bool recordWritten = false;
    Platform::FlushResult dataFlushed = Platform::FlushResult::Done;
};
