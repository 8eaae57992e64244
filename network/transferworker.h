#pragma once

#include "app/appconfig.h"
#include "app/platform.h"
#include "network/curlapi.h"
#include "network/transferqueue.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

// The libcurl side of TransferQueue: one thread running a multi handle, and a second one
// that flushes files to the disk, writes the records of partial files and renames finished
// files into place, so that libcurl goes on reading meanwhile. The owner's thread only
// appends commands and wakes the loop; everything else (handles, files, timers) belongs to
// the worker thread, which posts its reports to the queue's thread. A transfer handed to
// the flushing thread belongs to it until it is handed back.
class TransferWorker
{
public:
    // Only once CurlApi::get() has loaded libcurl.
    TransferWorker(TransferQueue *queue, const AppConfig &config, const QByteArray &trustedPem);
    // Ends every transfer as Cancelled, waits for what is being flushed and for both threads.
    ~TransferWorker();
    TransferWorker(const TransferWorker &) = delete;
    TransferWorker &operator=(const TransferWorker &) = delete;

    // name: the checked file name of url.
    void enqueue(const QString &folder, const QUrl &url, const QString &name);
    void cancelAll();

    // Replaces the flush of file data to the disk, for tests that need it to fail; nullptr
    // restores the platform's. Set while no queue runs.
    using SyncFunction = Platform::FlushResult (*)(int handle);
    static void setSyncForTesting(SyncFunction function);

    // Memory for pieces of a file, aligned for writes around the page cache.
    struct PieceDeleter {
        void operator()(char *piece) const;
    };
    using Piece = std::unique_ptr<char[], PieceDeleter>;

private:
    struct Transfer;
    struct Folder;
    struct FlushJob;
    struct Command {
        enum class Kind { Add, CancelAll } kind;
        QString folder;
        QUrl url;
        QString name;
    };
    enum class Stop {
        None,
        NoSpace, // the body does not fit, or a write or flush found the disk full
        LocalFailure, // the partial file cannot be made, written or flushed
        StartOver, // the partial belongs to other bytes: drop it and fetch from 0
        Refused, // the body is not the file as it is: nothing kept, not retried
    };
    // What becomes of a transfer once its partial file is settled.
    enum class Then {
        Report, // its outcome
        Retry, // after its pause, resuming
        Restart, // at once, from 0
    };

    void post(Command command);
    void run();

    // Worker thread only, from here on.
    void apply(Command &command);
    void startDue(qint64 now);
    void start(std::unique_ptr<Transfer> transfer, qint64 now);
    void collectDone(qint64 now);
    void finish(std::unique_ptr<Transfer> transfer, CURLcode code, qint64 now);
    void enforceLowSpeed(qint64 now);
    void reportProgress(qint64 now);
    void cancelEverything();
    int pollTimeout(qint64 now) const;

    std::unique_ptr<Transfer> detach(Transfer *transfer);
    void retryLater(std::unique_ptr<Transfer> transfer, qint64 now);
    void complete(std::unique_ptr<Transfer> transfer);
    void keepPartial(std::unique_ptr<Transfer> transfer, Then then, qint64 now);
    void dropPartial(std::unique_ptr<Transfer> transfer, Then then, qint64 now);
    void proceed(std::unique_ptr<Transfer> transfer, Then then, qint64 now);
    void report(Transfer &transfer, TransferOutcome outcome, qint64 bytesNeeded = 0,
                qint64 bytesAnnounced = -1);

    bool acceptBody(Transfer &transfer);
    bool append(Transfer &transfer, const char *data, size_t size);
    bool writeBuffer(Transfer &transfer);
    Piece takePiece(Transfer &transfer);
    qint64 spaceFor(const Transfer &transfer);
    qint64 shortfall(const Transfer &transfer) const;

    CURL *takeHandle();
    void returnHandle(CURL *easy);

    static size_t onHeader(char *data, size_t size, size_t count, void *pointer);
    static size_t onBody(char *data, size_t size, size_t count, void *pointer);

    // Hands work to the flushing thread; the transfers come back through collectFlushed.
    void postFlush(FlushJob job);
    void collectFlushed(qint64 now);
    // Waits until the flushing thread has handed back everything given to it.
    void drainFlushes();

    // Flushing thread only.
    void runFlusher();
    std::vector<std::unique_ptr<Transfer>> flushBatch(std::deque<FlushJob> &batch);
    void syncFinished(const std::vector<Transfer *> &files);
    void syncSome(const std::vector<Transfer *> &files);
    void runSyncHelper(size_t index, unsigned seen);
    void checkpoint(Transfer &transfer, int handle, qint64 length);
    void commit(Transfer &transfer, std::vector<QString> &foldersToSync);
    void writePiece(FlushJob &job);
    static void dropUnrecorded(Transfer &transfer);
    static void removePartialFiles(const Transfer &transfer);

    TransferQueue *const queue;
    const AppConfig config;
    const QByteArray trustedPem;
    const CurlApi &curl;

    std::mutex mutex;
    std::vector<Command> commands; // guarded by mutex
    bool quitting = false; // guarded by mutex

    CURLM *multi = nullptr;
    CURLSH *share = nullptr;
    std::vector<CURL *> idleHandles;
    std::deque<std::unique_ptr<Transfer>> waiting; // queued or pausing before a retry
    std::vector<std::unique_ptr<Transfer>> active;
    // Per target folder (with its "/"), while it has transfers in the worker.
    std::map<QString, Folder> folders;
    std::vector<QString> flushingPaths; // partial files of the transfers being flushed
    int committing = 0; // finished transfers being flushed and renamed
    int cancels = 0; // cancelAll()s so far: a transfer enqueued before the last one is over

    qint64 bytesReceived = 0;
    qint64 reportedBytes = 0;
    qint64 reportedRate = 0;
    qint64 reportedRetryIn = -1;
    qint64 lastReportMs = -1;
    std::deque<std::pair<qint64, qint64>> rateSamples; // (time, bytesReceived)

    std::mutex flushMutex;
    std::condition_variable flushWake; // for the flushing thread
    std::condition_variable flushIdle; // for drainFlushes
    std::condition_variable piecesBack; // for takePiece
    std::deque<FlushJob> flushJobs; // guarded by flushMutex
    std::vector<std::unique_ptr<Transfer>> flushed; // guarded by flushMutex
    bool flushBusy = false; // guarded by flushMutex
    bool flushQuit = false; // guarded by flushMutex

    // The flushing thread's helpers for syncFinished.
    std::mutex syncMutex;
    std::condition_variable syncStart;
    std::condition_variable syncDone;
    const std::vector<Transfer *> *syncFiles = nullptr; // guarded by syncMutex
    std::atomic<size_t> syncNext { 0 };
    size_t syncWanted = 0; // guarded by syncMutex: helpers taking part in this round
    size_t syncBusy = 0; // guarded by syncMutex
    unsigned syncRound = 0; // guarded by syncMutex
    bool syncQuit = false; // guarded by syncMutex
    std::vector<std::thread> syncHelpers; // the flushing thread's, joined by the destructor

    std::thread thread;
    std::thread flusher;
};
