#pragma once

#include "app/appconfig.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class TransferQueue;
struct TransferProgress;
struct TransferResult;

// Fetches one file at a time into a folder through a TransferQueue: the file appears under
// its name only once complete; an interrupted one stays in the partial folder and is
// resumed by the next download of it. Reports the end of every file once.
class Downloader : public QObject
{
    Q_OBJECT

public:
    // Without a configuration a failed file is not retried: the caller retries runs.
    explicit Downloader(QObject *parent = nullptr);
    explicit Downloader(const AppConfig &config, QObject *parent = nullptr);
    ~Downloader() override;

    // False, without a report, when folder is not a folder. A present file or a refused
    // name is reported before this returns.
    bool download(const QString &folder, const QUrl &url);

    // Whether the last download ended with its file in place (present files included).
    bool lastDownloadSucceeded() const { return succeeded; }
    // Whether the last download was refused because its name would leave the folder.
    bool lastNameRejected() const { return nameRejected; }

signals:
    void updateDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void signalFinishedDownload();

public slots:
    void cancelDownload();

private:
    void onFileFinished(const TransferResult &result);
    void onProgress(const TransferProgress &progress);

    AppConfig config;
    // Made at the first transfer, so that it takes the trust configured by then.
    std::unique_ptr<TransferQueue> queue;
    int running = 0;
    qint64 receivedBefore = 0; // the queue's count when the current file started
    qint64 receivedSoFar = 0;
    bool succeeded = false;
    bool nameRejected = false;
};
