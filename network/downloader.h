#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

class QFile;
class QNetworkReply;

// Fetches one file at a time into a folder through a temporary "TEMP.TMP", renamed to the
// file's name only after a complete transfer. Reports the end of every file once.
class Downloader : public QObject
{
    Q_OBJECT

public:
    explicit Downloader(QObject *parent = nullptr);
    ~Downloader() override;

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

private slots:
    void onReadyRead();
    void onReply(QNetworkReply *reply);

private:
    void writeAvailable();
    bool hasDeclaredLength(QNetworkReply *reply) const;

    QNetworkReply *currentReply = nullptr;
    QFile *outputFile = nullptr;
    QNetworkAccessManager accessManager;
    QString temporaryName = QStringLiteral("TEMP.TMP");
    QString targetName;
    QString targetFolder;
    bool succeeded = false;
    bool nameRejected = false;
    QByteArray chunk; // reused for every read of the reply
    qint64 bytesWritten = 0;
    bool writeFailed = false;
};
