#pragma once

// The engine as callers see it: files queued, results and progress on the owner's thread.

#include "app/appconfig.h"
#include "app/platform.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

// How one file of the queue ended.
enum class TransferOutcome {
    Complete, // fetched whole, flushed to disk and under its name
    AlreadyPresent, // a file of that name was already in the folder: nothing fetched
    RefusedName, // its decoded name would leave the folder: never fetched, never retried
    NotFound, // the server answered 404 (or 410): not retried
    Failed, // still failing after the retries, or a failure that retrying cannot mend
    NoSpace, // the announced length does not fit in the folder's free space
    Cancelled, // cancelAll() or the queue's end
};

struct TransferResult {
    QString folder; // as enqueued
    QUrl url;
    TransferOutcome outcome = TransferOutcome::Failed;
    qint64 bytesNeeded = 0; // NoSpace: free space the file needs beyond what there is
    // NoSpace: what the file still had to fetch, -1 when its length was not announced.
    qint64 bytesAnnounced = -1;
};

// The queue's transfers at one moment; sent at most a few times a second while bytes flow.
struct TransferProgress {
    qint64 bytesReceived = 0; // over every transfer since the queue was created
    double filesInFlight = 0; // sum of received / length over the files in flight
    qint64 bytesPerSecond = 0; // smoothed over the last few seconds
    qint64 bytesToCome = -1; // what the files in flight still lack; -1 when a length is unknown
    // Nothing is being fetched and the first transfer to try again waits this long; -1
    // otherwise.
    qint64 retryInMs = -1;
};

// The disk calls whose failures the engine has to survive; tests put failing ones in.
struct TransferDisk {
    Platform::FlushResult (*syncFile)(int handle) = &Platform::syncFileData;
    // Several files at once; nullptr: each through syncFile.
    std::vector<Platform::FlushResult> (*syncFiles)(const std::vector<int> &handles)
        = &Platform::syncFilesData;
    bool (*syncFolder)(const QString &folder) = &Platform::syncFolderEntries;
    qint64 (*freeBytes)(const QString &folder) = &Platform::freeBytes;
};

Q_DECLARE_METATYPE(TransferResult)
Q_DECLARE_METATYPE(TransferProgress)

class TransferWorker;

// Fetches content files over HTTPS with libcurl on a worker thread of its own, files being
// flushed to the disk on another, so that the transfers go on meanwhile: several files
// at once, reused connections, resuming inside a file, retries of transient failures, a
// low-speed rule and a disk space check. Nothing appears under a content name before its
// whole body arrived and reached the disk. Results reach the owner's thread queued.
class TransferQueue : public QObject
{
    Q_OBJECT

public:
    explicit TransferQueue(const AppConfig &config = AppConfig::compiled(),
                           QObject *parent = nullptr);
    TransferQueue(const AppConfig &config, const TransferDisk &disk, QObject *parent = nullptr);
    // Cancels every transfer and waits for the worker: partial files stay for resuming.
    ~TransferQueue() override;

    // Fetches url into folder (ending in "/") under the percent-decoded last segment of its
    // path. Always reported once through fileFinished, never from inside this call.
    void enqueue(const QString &folder, const QUrl &url);
    // Every queued and running transfer ends as Cancelled.
    void cancelAll();

    // Partial files are kept in this subfolder of their target folder, out of sight of the
    // playlist listing and of the user.
    static QString partialFolder(const QString &folder);
    // Where the partial file of the content name is kept; its record is beside it, with
    // ".resume" added.
    static QString partialFile(const QString &folder, const QString &name);
    // Removes the partial files of folder whose name is not among names.
    static void removeStalePartials(const QString &folder, const QStringList &names);

signals:
    void fileFinished(const TransferResult &result);
    void progress(const TransferProgress &progress);

private:
    TransferWorker &ensureWorker();

    AppConfig config;
    TransferDisk disk;
    // Started with the first file to fetch: a start with nothing to fetch pays neither the
    // thread nor the loading of the trusted certificates.
    std::unique_ptr<TransferWorker> worker;
};
