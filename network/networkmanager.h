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
    // What checkAccess answers; the interface turns each into a page or a notice.
    enum AccessResult {
        AccessFailed = 1, // TLS failure, a refused request (3xx, 4xx) or an answer of another shape
        AccessGranted = 2, // signalUserId has been emitted
        WrongPassword = 5,
        UnknownUser = 6,
        NoConnection = 7, // the probe failed and the service could not be reached either
        ServiceUnavailable = 8, // the network is up but the service is not: no answer, time-out, 5xx
    };

    explicit NetworkManager(const AppConfig &config = AppConfig::compiled(),
                            QObject *parent = nullptr);

    int checkAccess(const QString &userName, const QString &password);
    // "version": the record's content version as an int (0: none yet), or the text "null"
    // when the record could not be read or holds no valid version.
    QVariantMap getUser(int userId);
    // Whether the service accepted the write.
    bool putUserField(int userId, const QString &field, const QString &value);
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
