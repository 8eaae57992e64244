#pragma once

#include "app/appconfig.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Client of the membership service and of the content server's text files. Every
// operation is synchronous for its caller: it waits in a nested event loop, bounded by
// a ReplyTimeOut guard. A failed probe does not stop the request, it only gives the
// server a short time to show a sign of life. Not re-entrant: never start an operation
// inside another's wait.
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
        ServiceUnavailable
        = 8, // the network is up but the service is not: no answer, time-out, 5xx
    };

    explicit NetworkManager(const AppConfig &appConfig = AppConfig::compiled(),
                            QObject *parent = nullptr);

    int checkAccess(const QString &userName, const QString &password);
    // How the last getUser went.
    enum class RecordRead {
        Read,
        NoAnswer, // the service could not be reached or did not answer (time-out, 5xx)
        Unreadable, // it answered, but not with a record holding a valid content version
    };

    // "version": the record's content version as an int (0: none yet), or the text "null"
    // when the record could not be read or holds no valid version (lastRecordRead() tells
    // which).
    QVariantMap getUser(int userId);
    RecordRead lastRecordRead() const { return recordRead; }
    // Whether the service accepted the write: a 2xx whose body is empty or a JSON object
    // that does not say "ok": false.
    bool putUserField(int userId, const QString &field, const QString &value);
    QStringList fetchLines(const QString &url);
    bool isOnline();

    // Whether the last fetchLines failed, as opposed to fetching an empty file.
    bool lastFetchFailed() const { return fetchFailed; }

signals:
    void signalUserId(int value);

private:
    enum class Method { Get, Put };
    // How one request ended, as the operations report it.
    enum class Outcome {
        Answered, // a 2xx answer, whole and within the size cap
        NoConnection, // the probe failed and the server showed no sign of life
        ServiceUnavailable, // network up or server reached, but no usable answer; or a 5xx
        Refused, // TLS failure, any other status, a body over the cap, an encoded body
    };
    struct Answer {
        Outcome outcome = Outcome::Refused;
        int status = 0; // the HTTP status, 0 when none arrived
        QByteArray body; // only with Answered
    };

    // Probes, sends one request and waits for its end in a nested event loop.
    Answer exchange(Method method, QNetworkRequest request, const QByteArray &body = {});

    QNetworkAccessManager accessManager;
    AppConfig config;
    bool fetchFailed = false;
    RecordRead recordRead = RecordRead::Read;
};
