#pragma once

// The transfer loop: starts, settles, retries and reports the transfers; its own thread.

// The owner's thread only appends commands and wakes it.

#include "app/appconfig.h"
#include "network/curlapi.h"
#include "network/easyhandlepool.h"
#include "network/folderbook.h"
#include "network/progressmeter.h"
#include "network/transferflusher.h"
#include "network/transferpolicy.h"
#include "network/transferqueue.h"
#include "network/transferreader.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcTransfer)

struct Transfer;

class TransferWorker
{
public:
    // Only once CurlApi::get() has loaded libcurl. disk must outlive the worker.
    TransferWorker(TransferQueue *queue, const AppConfig &config, const TransferDisk &disk,
                   const QByteArray &trustedPem);
    // Ends every transfer as Cancelled, waits for what is being flushed and for both threads.
    ~TransferWorker();
    TransferWorker(const TransferWorker &) = delete;
    TransferWorker &operator=(const TransferWorker &) = delete;

    // name: the checked file name of url.
    void enqueue(const QString &folder, const QUrl &url, const QString &name);
    void cancelAll();

private:
    struct Command {
        enum class Kind { Add, CancelAll } kind;
        QString folder;
        QUrl url;
        QString name;
    };

    void post(Command command);
    void run();

    // The loop's thread only, from here on.
    void apply(Command &command);
    void startDue(qint64 now);
    void start(std::unique_ptr<Transfer> transfer, qint64 now);
    void collectDone();
    void collectFlushed(qint64 now);
    std::unique_ptr<Transfer> detach(Transfer *transfer);
    void settle(std::unique_ptr<Transfer> transfer, const Settlement &settlement);
    void handOver(std::unique_ptr<Transfer> transfer, PartialFate fate);
    void proceed(std::unique_ptr<Transfer> transfer, qint64 now);
    void report(Transfer &transfer, TransferOutcome outcome);
    void enforceLowSpeed(qint64 now);
    void reportProgress(qint64 now);
    void cancelEverything();
    int pollTimeout(qint64 now) const;

    TransferQueue *const queue;
    const AppConfig config;
    const TransferDisk &disk;
    const QByteArray trustedPem;
    const CurlApi &curl;

    std::mutex mutex;
    std::vector<Command> commands; // guarded by mutex
    bool quitting = false; // guarded by mutex

    CURLM *multi = nullptr;
    CURLSH *share = nullptr;
    EasyHandlePool handles;
    FolderBook folders;
    std::deque<std::unique_ptr<Transfer>> waiting; // queued or pausing before a retry
    std::vector<std::unique_ptr<Transfer>> active;
    std::vector<QString> flushingPaths; // partial files of the transfers handed over
    int committing = 0; // finished transfers being flushed and renamed
    int cancels = 0; // cancelAll()s so far: a transfer enqueued before the last one is over

    ProgressMeter meter;

    TransferFlusher flusher;
    TransferReader reader;
    std::thread thread;
};
