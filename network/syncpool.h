#pragma once

// Flushes the data of several finished files at once; called on the flusher's thread only.

// With one flush of the disk where the platform can, else on helper threads kept for the
// queue's life, each taking the next file until none is left.

#include "app/platform.h"
#include "network/transferqueue.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class SyncPool
{
public:
    explicit SyncPool(const TransferDisk &disk);
    ~SyncPool();
    SyncPool(const SyncPool &) = delete;
    SyncPool &operator=(const SyncPool &) = delete;

    // results[i]: how the flush of handles[i] ended.
    std::vector<Platform::FlushResult> flush(const std::vector<int> &handles);

private:
    void flushSome();
    void runHelper(size_t index, unsigned seen);

    const TransferDisk &disk;
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    const std::vector<int> *handles = nullptr; // guarded by mutex
    std::vector<Platform::FlushResult> *results = nullptr; // guarded by mutex
    std::atomic<size_t> next { 0 };
    size_t wanted = 0; // guarded by mutex: helpers taking part in this round
    size_t busy = 0; // guarded by mutex
    unsigned round = 0; // guarded by mutex; changed by the caller's thread only
    bool quit = false; // guarded by mutex
    std::vector<std::thread> helpers;
};
