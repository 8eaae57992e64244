/*
 * Wraps a TransferQueue for callers that fetch one file at a time and wait for
 * signalFinishedDownload. download() answers a refused name or a present file at once; otherwise
 * it makes the queue on first use and enqueues the file. onFileFinished records the outcome that
 * the getters report. onProgress turns the queue's running byte count into counts for the current
 * file.
 */
#include "downloader.h"

#include "network/contentname.h"
#include "network/transferqueue.h"

#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDownload, "zalvo.download")

namespace {

AppConfig withoutRetries()
{
    AppConfig config = AppConfig::compiled();
    // An empty list of pauses means the queue does not try a failed file again.
    config.retryPausesMs.clear();
    return config;
}

} // namespace

Downloader::Downloader(QObject *parent) : Downloader(withoutRetries(), parent) {}

Downloader::Downloader(const AppConfig &settings, QObject *parent)
    : QObject(parent), config(settings)
{
}

// The queue ends its transfer, keeping the partial file for the next download.
Downloader::~Downloader() = default;

bool Downloader::download(const QString &folder, const QUrl &url)
{
    succeeded = false;
    nameRejected = false;
    if (folder.isEmpty() || url.isEmpty()) {
        emit signalFinishedDownload();
        return false;
    }
    const QString name = ContentName::of(url);
    if (!ContentName::isSafe(name)) {
        qCDebug(lcDownload) << "name refused:" << url.toString();
        nameRejected = true;
        emit signalFinishedDownload();
        return false;
    }
    // folder is joined to the name with no separator added, so it has to end with "/" for this to
    // test the file inside it.
    if (QFileInfo::exists(folder + name)) {
        succeeded = true;
        emit signalFinishedDownload();
        return true;
    }
    if (!QFileInfo(folder).isDir()) {
        qCDebug(lcDownload) << "no folder" << folder;
        return false;
    }

    if (!queue) {
        queue = std::make_unique<TransferQueue>(config);
        connect(queue.get(), &TransferQueue::fileFinished, this, &Downloader::onFileFinished);
        connect(queue.get(), &TransferQueue::progress, this, &Downloader::onProgress);
    }
    // The queue's byte count runs across all its files. The count at enqueue time is kept so that
    // progress for this file starts at zero.
    receivedBefore = receivedSoFar;
    ++running;
    queue->enqueue(folder, url);
    return true;
}

void Downloader::cancelDownload()
{
    if (queue && running > 0)
        queue->cancelAll();
}

void Downloader::onFileFinished(const TransferResult &result)
{
    --running;
    succeeded = result.outcome == TransferOutcome::Complete
        || result.outcome == TransferOutcome::AlreadyPresent;
    nameRejected = result.outcome == TransferOutcome::RefusedName;
    if (result.outcome == TransferOutcome::Complete) {
        const qint64 size = QFileInfo(result.folder + ContentName::of(result.url)).size();
        emit updateDownloadProgress(size, size);
    }
    emit signalFinishedDownload();
}

void Downloader::onProgress(const TransferProgress &progress)
{
    receivedSoFar = progress.bytesReceived;
    if (running == 0)
        return;
    // For example, 5000 bytes before this file and 7000 now report 2000 received. An unknown
    // remainder (-1) reports a total of -1.
    const qint64 received = progress.bytesReceived - receivedBefore;
    emit updateDownloadProgress(received,
                                progress.bytesToCome >= 0 ? received + progress.bytesToCome : -1);
}
