#include "downloader.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcDownload, "zalvo.download")

namespace {

// Keeps the bytes waiting in a reply bounded, whatever the file's size. Small enough for the
// data handed over by the network thread to still be in the CPU cache when it is written.
constexpr qint64 readBufferSize = 64 * 1024;

// A decoded name holding a separator or a NUL would leave the target folder.
bool isUnsafeName(const QString &name)
{
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0));
}

// The last segment decoded on its own: QUrl::fileName() would split an encoded "/".
QString decodedFileName(const QUrl &url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    return QUrl::fromPercentEncoding(path.mid(path.lastIndexOf('/') + 1));
}

} // namespace

Downloader::Downloader(QObject *parent)
    : QObject(parent)
{
    connect(&accessManager, &QNetworkAccessManager::finished, this, &Downloader::onReply);
}

Downloader::~Downloader()
{
    // A transfer cut short by the end of the program leaves its temporary file behind;
    // the next download into that folder removes it.
    disconnect(&accessManager, nullptr, this, nullptr);
    if (currentReply)
        disconnect(currentReply, nullptr, this, nullptr);
    delete outputFile;
}

bool Downloader::download(const QString &folder, const QUrl &url)
{
    succeeded = false;
    nameRejected = false;
    if (folder.isEmpty() || url.isEmpty()) {
        emit signalFinishedDownload();
        return false;
    }

    const QString temporaryPath = folder + temporaryName;
    if (QFileInfo::exists(temporaryPath))
        QFile::remove(temporaryPath);

    targetName = decodedFileName(url);
    targetFolder = folder;
    if (isUnsafeName(targetName)) {
        qCDebug(lcDownload) << "name refused:" << url.toString();
        nameRejected = true;
        emit signalFinishedDownload();
        return false;
    }

    if (QFileInfo::exists(targetFolder + targetName)) {
        succeeded = true;
        emit signalFinishedDownload();
        return true;
    }

    outputFile = new QFile(temporaryPath);
    if (!outputFile->open(QIODevice::WriteOnly)) {
        qCDebug(lcDownload) << "cannot create" << temporaryPath << outputFile->errorString();
        delete outputFile;
        outputFile = nullptr;
        return false;
    }
    bytesWritten = 0;
    writeFailed = false;

    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    currentReply = accessManager.get(request);
    currentReply->setReadBufferSize(readBufferSize);
    connect(currentReply, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    connect(
        currentReply, &QNetworkReply::downloadProgress, this, &Downloader::updateDownloadProgress);
    return true;
}

void Downloader::cancelDownload()
{
    if (currentReply && currentReply->isRunning())
        currentReply->abort();
}

void Downloader::onReadyRead()
{
    if (outputFile && currentReply)
        writeAvailable();
}

void Downloader::writeAvailable()
{
    // Through one reused buffer: readAll() would allocate a new array for every chunk.
    if (chunk.isEmpty())
        chunk.resize(int(readBufferSize));
    while (!writeFailed) {
        const qint64 length = currentReply->read(chunk.data(), chunk.size());
        if (length <= 0)
            return;
        if (outputFile->write(chunk.constData(), length) != length) {
            qCDebug(lcDownload) << "write failed:" << outputFile->errorString();
            writeFailed = true;
            currentReply->abort();
            return;
        }
        bytesWritten += length;
    }
}

void Downloader::onReply(QNetworkReply *reply)
{
    if (reply != currentReply) {
        reply->deleteLater();
        return;
    }

    bool complete = false;
    if (reply->error() == QNetworkReply::NoError && outputFile) {
        writeAvailable();
        complete = !writeFailed && hasDeclaredLength(reply);
    } else {
        qCDebug(lcDownload) << reply->url().toString() << "failed:" << reply->errorString();
    }

    if (outputFile) {
        if (complete && outputFile->flush()) {
            outputFile->close();
            succeeded = outputFile->rename(targetFolder + targetName);
            if (!succeeded)
                qCDebug(lcDownload) << "cannot rename to" << targetName;
        } else {
            outputFile->remove();
        }
        delete outputFile;
        outputFile = nullptr;
    }
    currentReply = nullptr;
    reply->deleteLater();
    emit signalFinishedDownload();
}

// A reply can end without an error yet short of the length it announced, for instance a
// body framed otherwise; the file is then truncated. Decoded bodies have another length.
bool Downloader::hasDeclaredLength(QNetworkReply *reply) const
{
    if (reply->hasRawHeader("Content-Encoding"))
        return true;
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!declared.isValid())
        return true;
    if (bytesWritten < declared.toLongLong()) {
        qCDebug(lcDownload) << "short body:" << bytesWritten << "of" << declared.toLongLong();
        return false;
    }
    return true;
}
