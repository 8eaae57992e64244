/*
 * Runs one background thread that does the disk work transfers hand to it: writing pieces,
 * checkpoints, keeping or dropping partial files, and committing finished ones. Callers post jobs
 * under the mutex. The thread takes the whole queue as one batch, runs it without the lock, moves
 * the settled transfers to done and wakes the loop, which takes them with collect(). drain()
 * blocks until the queue is empty and no batch is running. A queue that holds only commits is held
 * briefly, so that several files share one flush.
 */
#include "transferflusher.h"

#include "network/transfer.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

namespace {

// Finished files are gathered for this long, up to this many, before they are flushed.
constexpr std::chrono::milliseconds gatherFor { 5 };
constexpr size_t gatherUpTo = 64;

} // namespace

TransferFlusher::TransferFlusher(const TransferDisk &diskCalls, std::function<void()> wakeLoop)
    : disk(diskCalls), wake(std::move(wakeLoop)), syncPool(diskCalls)
{
    thread = std::thread([this] { run(); });
}

TransferFlusher::~TransferFlusher()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Setting quit discards no jobs: run goes on taking batches and returns only once the
        // queue is empty.
        quit = true;
    }
    jobsWake.notify_all();
    thread.join();
}

void TransferFlusher::write(PartialFile &file, PartialFile::Piece piece, qint64 offset,
                            qint64 length)
{
    Job job;
    job.kind = Job::Kind::Write;
    job.file = &file;
    job.piece = std::move(piece);
    job.offset = offset;
    job.length = length;
    post(std::move(job));
}

void TransferFlusher::checkpoint(PartialFile &file, qint64 length)
{
    Job job;
    job.kind = Job::Kind::Checkpoint;
    job.file = &file;
    job.length = length;
    post(std::move(job));
}

void TransferFlusher::keep(std::unique_ptr<Transfer> transfer, qint64 length)
{
    Job job;
    job.kind = Job::Kind::Keep;
    job.owned = std::move(transfer);
    job.length = length;
    post(std::move(job));
}

void TransferFlusher::drop(std::unique_ptr<Transfer> transfer)
{
    Job job;
    job.kind = Job::Kind::Drop;
    job.owned = std::move(transfer);
    post(std::move(job));
}

void TransferFlusher::commit(std::unique_ptr<Transfer> transfer)
{
    Job job;
    job.kind = Job::Kind::Commit;
    job.owned = std::move(transfer);
    post(std::move(job));
}

void TransferFlusher::post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    jobsWake.notify_one();
}

std::vector<std::unique_ptr<Transfer>> TransferFlusher::collect()
{
    std::vector<std::unique_ptr<Transfer>> back;
    std::lock_guard<std::mutex> lock(mutex);
    // The swap hands back every settled transfer at once and leaves done empty for later batches.
    back.swap(done);
    return back;
}

void TransferFlusher::drain()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting on busy as well covers a batch that has already left the queue but is still running.
    idle.wait(lock, [this] { return jobs.empty() && !busy; });
}

void TransferFlusher::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        jobsWake.wait(lock, [this] { return !jobs.empty() || quit; });
        // The queue is empty here only when quit is set, so every posted job runs before the
        // thread ends.
        if (jobs.empty())
            return;
        // Finished files arriving close together are flushed together: a batch costs a
        // flush of the folder, and concurrent flushes share the file system's commits.
        const auto gathering = [this] {
            return !quit && jobs.size() < gatherUpTo
                && std::all_of(jobs.begin(), jobs.end(),
                               [](const Job &job) { return job.kind == Job::Kind::Commit; });
        };
        if (gathering())
            jobsWake.wait_for(lock, gatherFor, [&] { return !gathering(); });
        std::deque<Job> batch;
        batch.swap(jobs);
        // busy stands for the batch while the lock is released, so drain cannot return in the
        // middle of it.
        busy = true;
        lock.unlock();
        std::vector<std::unique_ptr<Transfer>> settled = doBatch(batch);
        lock.lock();
        busy = false;
        for (std::unique_ptr<Transfer> &transfer : settled)
            done.push_back(std::move(transfer));
        // The loop is woken only when there is something to collect.
        if (!settled.empty())
            wake();
        if (jobs.empty())
            idle.notify_all();
    }
}

std::vector<std::unique_ptr<Transfer>> TransferFlusher::doBatch(std::deque<Job> &batch)
{
    std::vector<std::unique_ptr<Transfer>> settled;
    std::vector<QString> foldersToSync;
    // The pieces first: every other job is about the bytes written before it was given.
    // A finished file whose writing failed is not flushed: it will not be renamed.
    std::vector<Transfer *> finished;
    std::vector<int> handles;
    for (Job &job : batch) {
        if (job.kind == Job::Kind::Write) {
            // Pieces are written in posting order before any flush, so a commit or checkpoint in
            // the same batch finds every byte posted before it already written.
            job.file->writePiece(std::move(job.piece), job.offset, job.length);
        } else if (job.kind == Job::Kind::Commit
                   && job.owned->file.failure() == Platform::FlushResult::Done) {
            finished.push_back(job.owned.get());
            handles.push_back(job.owned->file.handle());
        }
    }
    const std::vector<Platform::FlushResult> flushed = syncPool.flush(handles);
    // flushed is in the order of handles, which matches finished index by index.
    for (size_t i = 0; i < finished.size(); ++i)
        finished[i]->file.setDataFlushed(flushed[i]);
    for (Job &job : batch) {
        switch (job.kind) {
        case Job::Kind::Write:
            // A write owns no transfer and a checkpoint only touches its file, so neither has
            // anything to hand back.
            continue;
        case Job::Kind::Checkpoint:
            job.file->checkpoint(job.length);
            job.file->checkpointDone();
            continue;
        case Job::Kind::Keep:
            job.owned->file.keep(job.length);
            break;
        case Job::Kind::Drop:
            job.owned->file.close();
            job.owned->file.remove();
            break;
        case Job::Kind::Commit:
            commitOne(*job.owned, foldersToSync);
            break;
        }
        // Each Keep, Drop and Commit job hands its transfer back to the loop through settled.
        job.owned->file.forgetSpare();
        settled.push_back(std::move(job.owned));
    }
    // One flush of each folder's entries for all the renames into it.
    for (const QString &folder : foldersToSync) {
        if (disk.syncFolder(folder))
            continue;
        qCWarning(lcTransfer) << "cannot flush the entries of" << folder;
        for (const auto &transfer : settled) {
            // Only completed renames into a folder whose entries could not be flushed become
            // failures; AlreadyPresent and other outcomes stay as they are.
            if (transfer->committed && transfer->outcome == TransferOutcome::Complete
                && transfer->folder == folder)
                transfer->outcome = TransferOutcome::Failed;
        }
    }
    return settled;
}

void TransferFlusher::commitOne(Transfer &t, std::vector<QString> &foldersToSync)
{
    // Every commit is reported, whatever its outcome.
    t.then = TransferThen::Report;
    const Platform::FlushResult result = t.file.closeFinished();
    if (result != Platform::FlushResult::Done) {
        t.outcome = result == Platform::FlushResult::NoSpace ? TransferOutcome::NoSpace
                                                             : TransferOutcome::Failed;
        return;
    }
    // The name appears only now, whole; something placed there meanwhile is kept.
    if (Platform::renameIfAbsent(t.file.path(), t.targetPath, false)) {
        // The record is removed only once the content stands under its own name; until then it
        // still describes the partial file.
        if (t.file.hadRecords())
            QFile::remove(t.file.recordPath());
        // Each folder is listed once, so doBatch flushes it once however many files were renamed
        // into it.
        if (std::find(foldersToSync.begin(), foldersToSync.end(), t.folder) == foldersToSync.end())
            foldersToSync.push_back(t.folder);
        t.outcome = TransferOutcome::Complete;
    } else if (QFileInfo::exists(t.targetPath)) {
        t.file.remove();
        t.outcome = TransferOutcome::AlreadyPresent;
    } else {
        qCWarning(lcTransfer) << "cannot move" << t.file.path() << "to" << t.targetPath;
        t.outcome = TransferOutcome::Failed;
    }
}
