/*
 * Flushes a set of file handles and returns each one's result, either through the disk's one
 * shared flush or by sharing the handles out among the calling thread and up to 15 kept helper
 * threads. Each call starts a new round: the helpers wake on the round counter and take indices
 * from the atomic next, and the caller waits until busy falls to zero.
 */
#include "syncpool.h"

#include <algorithm>

namespace {

// The disk serves concurrent flushes together, where one after another each waits for its
// own.
constexpr size_t flushesAtOnce = 16;

} // namespace

SyncPool::SyncPool(const TransferDisk &diskCalls) : disk(diskCalls) {}

SyncPool::~SyncPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    start.notify_all();
    for (std::thread &helper : helpers)
        helper.join();
}

std::vector<Platform::FlushResult> SyncPool::flush(const std::vector<int> &files)
{
    std::vector<Platform::FlushResult> outcomes(files.size(), Platform::FlushResult::Done);
    if (files.empty())
        return outcomes;
    if (Platform::sharesFileFlushes && disk.syncFiles && files.size() > 1)
        return disk.syncFiles(files);
    // One helper fewer than there are handles, since the caller flushes too: 3 handles use 2
    // helpers, and 40 use 15.
    const size_t wantedHelpers = std::min(files.size(), flushesAtOnce) - 1;
    while (helpers.size() < wantedHelpers) {
        const size_t index = helpers.size();
        // This thread alone changes round: the new helper waits for the next.
        const unsigned seen = round;
        helpers.emplace_back([this, index, seen] { runHelper(index, seen); });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        handles = &files;
        results = &outcomes;
        next = 0;
        wanted = wantedHelpers;
        busy = wantedHelpers;
        ++round;
    }
    start.notify_all();
    flushSome();
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return busy == 0; });
    handles = nullptr;
    results = nullptr;
    return outcomes;
}

void SyncPool::flushSome()
{
    // next++ is atomic, so each index goes to exactly one thread, and a thread stops once next
    // passes the end.
    for (size_t i = next++; i < handles->size(); i = next++)
        (*results)[i] = disk.syncFile((*handles)[i]);
}

void SyncPool::runHelper(size_t index, unsigned seen)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        start.wait(lock, [&] { return quit || round != seen; });
        if (quit)
            return;
        seen = round;
        // Helpers beyond this round's count skip it but take the new round as seen, so they wait
        // for the next one.
        if (index >= wanted)
            continue;
        lock.unlock();
        flushSome();
        lock.lock();
        if (--busy == 0)
            done.notify_all();
    }
}
