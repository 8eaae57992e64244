#pragma once

// Writes, checkpoints and settles partial files off the loop; its own thread does the work.

// Large pieces are written, checkpoints flushed, and the partial files handed over kept,
// dropped, or flushed and renamed into place, so that the loop goes on reading meanwhile.
// The loop's thread only gives and collects.

#include "network/partialfile.h"
#include "network/syncpool.h"
#include "network/transferqueue.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct Transfer;

class TransferFlusher
{
public:
    // wake: called from this thread when transfers can be collected.
    TransferFlusher(const TransferDisk &disk, std::function<void()> wake);
    // Does what it was given, then ends its thread; collect() what came back first.
    ~TransferFlusher();
    TransferFlusher(const TransferFlusher &) = delete;
    TransferFlusher &operator=(const TransferFlusher &) = delete;

    // About a file whose transfer goes on running: done in the order given.
    void write(PartialFile &file, PartialFile::Piece piece, qint64 offset, qint64 length);
    void checkpoint(PartialFile &file, qint64 length);
    // Handed over until collected, with their outcome and what follows set.
    void keep(std::unique_ptr<Transfer> transfer, qint64 length);
    void drop(std::unique_ptr<Transfer> transfer);
    // Whole and written: reported Complete only once its bytes and its name are on the disk.
    void commit(std::unique_ptr<Transfer> transfer);

    std::vector<std::unique_ptr<Transfer>> collect();
    // Waits until everything given is done.
    void drain();

private:
    struct Job {
        enum class Kind {
            Write, // a piece at offset, handed back to the file afterwards
            Checkpoint, // flush, then record the length as confirmed
            Keep, // the same if the length grew since, then close the file
            Drop, // close and remove the partial file and its record
            Commit, // flush, close and rename the finished file into place
        };
        Kind kind = Kind::Checkpoint;
        PartialFile *file = nullptr; // Write, Checkpoint: still running on the loop's thread
        std::unique_ptr<Transfer> owned; // the others: handed back once done
        qint64 length = 0; // Checkpoint, Keep: bytes written; Write: the piece's
        qint64 offset = 0; // Write
        PartialFile::Piece piece; // Write
    };

    void post(Job job);
    void run();
    std::vector<std::unique_ptr<Transfer>> doBatch(std::deque<Job> &batch);
    void commitOne(Transfer &transfer, std::vector<QString> &foldersToSync);

    const TransferDisk &disk;
    const std::function<void()> wake;
    SyncPool syncPool; // this thread's

    std::mutex mutex;
    std::condition_variable jobsWake;
    std::condition_variable idle;
    std::deque<Job> jobs; // guarded by mutex
    std::vector<std::unique_ptr<Transfer>> done; // guarded by mutex
    bool busy = false; // guarded by mutex
    bool quit = false; // guarded by mutex
    std::thread thread;
};
