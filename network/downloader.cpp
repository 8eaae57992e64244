#include "downloader.h"

// --- stub, replaced by the network implementation ---
Downloader::Downloader(QObject *parent) : QObject(parent) {}
Downloader::~Downloader() = default;
bool Downloader::download(const QString &, const QUrl &) { return false; }
void Downloader::cancelDownload() {}
void Downloader::onReadyRead() {}
void Downloader::onReply(QNetworkReply *) {}
