#pragma once

#include "app/appconfig.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QNetworkReply;
class QNetworkRequest;

// Client of the membership service and of the content server's text files. Every
// operation is synchronous for its caller: it waits in a nested event loop, bounded by
// a ReplyTimeOut guard. Not re-entrant: never start an operation inside another's wait.
class NetworkManager : public QObject
{
    Q_OBJECT

public:
    explicit NetworkManager(const AppConfig &config = AppConfig::compiled(),
                            QObject *parent = nullptr);

    int checkAccess(const QString &userName, const QString &password);
    QVariantMap getUser(int userId);
    void putUserField(int userId, const QString &field, const QString &value);
    QStringList fetchLines(const QString &url);
    bool isOnline();

    // Whether the last fetchLines failed, as opposed to fetching an empty file.
    bool lastFetchFailed() const { return fetchFailed; }

signals:
    void signalUserId(int value);

private:
    // Waits for the current reply; on failure the reply is released and false returned.
    bool waitForReply();
    // Reads the current reply as a JSON object, then releases the reply.
    QVariantMap readJsonAnswer();
    void releaseReply();

    QNetworkAccessManager accessManager;
    QNetworkReply *currentReply = nullptr;
    AppConfig config;
    bool fetchFailed = false;
};
