#pragma once

#include "app/appconfig.h"
#include "network/transferqueue.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

// The libcurl side of TransferQueue: one thread running a multi handle. The owner's thread
// only appends commands and wakes the loop; everything else (handles, files, timers)
// belongs to the worker thread, which posts its reports to the queue's thread.
class TransferWorker
{
public:
    TransferWorker(TransferQueue *queue, const AppConfig &config, const QByteArray &trustedPem);
    // Ends every transfer as Cancelled and waits for the thread.
    ~TransferWorker();
    TransferWorker(const TransferWorker &) = delete;
    TransferWorker &operator=(const TransferWorker &) = delete;

    // name: the checked file name of url.
    void enqueue(const QString &folder, const QUrl &url, const QString &name);
    void cancelAll();

private:
    struct Transfer;
    struct Command {
        enum class Kind { Add, CancelAll } kind;
        QString folder;
        QUrl url;
        QString name;
    };
    enum class Stop {
        None,
        NoSpace, // the body does not fit, or a write found the disk full
        LocalFailure, // the partial file cannot be made or written
        StartOver, // the partial belongs to other bytes: drop it and fetch from 0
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
    void commitCompleted();
    void report(const Transfer &transfer, TransferOutcome outcome, qint64 bytesNeeded = 0);

    bool acceptBody(Transfer &transfer);
    bool append(Transfer &transfer, const char *data, size_t size);
    bool writeBuffer(Transfer &transfer);
    void checkpoint(Transfer &transfer);
    void keepPartial(Transfer &transfer);
    void dropPartial(Transfer &transfer);
    qint64 spaceFor(const Transfer &transfer) const;

    CURL *takeHandle();
    void returnHandle(CURL *easy);

    static size_t onHeader(char *data, size_t size, size_t count, void *pointer);
    static size_t onBody(char *data, size_t size, size_t count, void *pointer);

    TransferQueue *const queue;
    const AppConfig config;
    const QByteArray trustedPem;

    std::mutex mutex;
    std::vector<Command> commands; // guarded by mutex
    bool quitting = false; // guarded by mutex

    CURLM *multi = nullptr;
    CURLSH *share = nullptr;
    std::vector<CURL *> idleHandles;
    std::deque<std::unique_ptr<Transfer>> waiting; // queued or pausing before a retry
    std::vector<std::unique_ptr<Transfer>> active;
    // Whole and written, waiting for the one flush to disk that their renames follow.
    std::vector<std::unique_ptr<Transfer>> committing;

    qint64 bytesReceived = 0;
    qint64 reportedBytes = 0;
    qint64 lastReportMs = -1;
    std::deque<std::pair<qint64, qint64>> rateSamples; // (time, bytesReceived)

    std::thread thread;
};
