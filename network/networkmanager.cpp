#include "networkmanager.h"

#include "app/constants.h"
#include "app/platform.h"
#include "network/contentversion.h"
#include "network/replytimeout.h"
#include "network/tlstrust.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <limits>
#include <optional>

Q_LOGGING_CATEGORY(lcNetwork, "zalvo.network")

namespace {

const QString nullVersion = QStringLiteral("null");
constexpr qint64 largestId = std::numeric_limits<int>::max();

QByteArray cutAtNul(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

QNetworkRequest jsonRequest(const QString &url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

// Percent-encoded as a query value, so that "&", "#", "+" and "%" stay part of it.
QString queryValue(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(cutAtNul(body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An integer given as a JSON number without a fraction or as decimal text; the service
// uses both. Anything else, and numbers a double no longer tells apart, are not one.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
            return std::nullopt;
        return qint64(number);
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    const int start = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (text.size() == start)
        return std::nullopt;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

std::optional<int> positiveIntOf(const QJsonValue &value)
{
    const std::optional<qint64> number = integerOf(value);
    if (!number || *number < 1 || *number > largestId)
        return std::nullopt;
    return int(*number);
}

// A record without a content version yet (no field, null, empty, 0) reads as 0; one that
// holds anything but a date version has none to offer.
std::optional<int> contentVersion(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull() || (value.isString() && value.toString().isEmpty()))
        return 0;
    const std::optional<qint64> number = integerOf(value);
    if (number == 0)
        return 0;
    if (!number || !ContentVersion::isValid(*number))
        return std::nullopt;
    return int(*number);
}

// For the log: what stood in a field, as the service sent it.
QByteArray shown(const QJsonValue &value)
{
    if (value.isUndefined())
        return "nothing";
    QJsonObject holder;
    holder.insert(QStringLiteral("v"), value);
    const QByteArray json = QJsonDocument(holder).toJson(QJsonDocument::Compact);
    return json.mid(5, json.size() - 6).left(64);
}

// Failures of the way to the server rather than answers from it. A TLS failure is an
// answer of a kind: something spoke, and it is not the service we trust.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error != QNetworkReply::SslHandshakeFailedError
        && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

NetworkManager::NetworkManager(const AppConfig &appConfig, QObject *parent)
    : QObject(parent), config(appConfig)
{
}

bool NetworkManager::isOnline()
{
    Platform::Command ping = Platform::pingCommand(config.probeHost);
    if (!config.probeProgram.isEmpty())
        ping.program = config.probeProgram;
    QProcess process;
    process.start(ping.program, ping.arguments, QIODevice::ReadOnly);
    if (!process.waitForFinished(config.probeTimeoutMs)) {
        // A ping that cannot start never sets an exit code, which then reads as success.
        if (process.error() == QProcess::FailedToStart)
            return true;
        qCDebug(lcNetwork) << "probe did not end in time";
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

int NetworkManager::checkAccess(const QString &userName, const QString &password)
{
    const QString url = config.urlCheckAccess + queryValue(userName) + QStringLiteral("&pass=")
        + queryValue(password);
    const Answer answer = exchange(Method::Get, jsonRequest(url));
    switch (answer.outcome) {
    case Outcome::Answered:
        break;
    case Outcome::NoConnection:
        return NoConnection;
    case Outcome::ServiceUnavailable:
        return ServiceUnavailable;
    case Outcome::Refused:
        return AccessFailed;
    }

    const std::optional<QJsonObject> object = jsonObject(answer.body);
    if (!object)
        return AccessFailed;
    const QJsonValue ok = object->value(QStringLiteral("ok"));
    if (!ok.isBool())
        return AccessFailed;
    if (ok.toBool()) {
        const std::optional<int> userId = positiveIntOf(object->value(QStringLiteral("user_id")));
        if (!userId)
            return AccessFailed;
        emit signalUserId(*userId);
        return AccessGranted;
    }
    const std::optional<qint64> code = integerOf(object->value(QStringLiteral("code")));
    if (code == -2)
        return WrongPassword;
    if (code == -6)
        return UnknownUser;
    return AccessFailed;
}

QVariantMap NetworkManager::getUser(int userId)
{
    QVariantMap result;
    result.insert(QStringLiteral("version"), nullVersion);
    const QString url = config.urlUsers + QStringLiteral("?") + Constants::apiKeyParam
        + QStringLiteral("&_filter[user_id]=") + QString::number(userId);
    const Answer answer = exchange(Method::Get, jsonRequest(url));
    if (answer.outcome == Outcome::NoConnection || answer.outcome == Outcome::ServiceUnavailable) {
        recordRead = RecordRead::NoAnswer;
        return result;
    }
    recordRead = RecordRead::Unreadable;
    if (answer.outcome != Outcome::Answered) {
        qCWarning(lcNetwork) << "membership record refused, status" << answer.status;
        return result;
    }
    const std::optional<QJsonObject> object = jsonObject(answer.body);
    const QJsonValue record = object ? object->value(QStringLiteral("0")) : QJsonValue();
    if (!record.isObject()) {
        qCWarning(lcNetwork) << "membership record unreadable: no record in the answer";
        return result;
    }
    const QJsonValue field = record.toObject().value(QStringLiteral("version"));
    const std::optional<int> version = contentVersion(field);
    if (!version) {
        qCWarning(lcNetwork).noquote() << "membership record unreadable: field \"version\" holds"
                                       << shown(field) << "which is no content version";
        return result;
    }
    recordRead = RecordRead::Read;
    result.insert(QStringLiteral("version"), *version);
    return result;
}

bool NetworkManager::putUserField(int userId, const QString &field, const QString &value)
{
    const QString url = config.urlUsers + QStringLiteral("/") + QString::number(userId)
        + QStringLiteral("?") + Constants::apiKeyParam;
    const QByteArray body = QString(field + QStringLiteral("=") + value).toUtf8();
    const Answer answer = exchange(Method::Put, QNetworkRequest(QUrl(url, QUrl::TolerantMode)),
                                   body);
    if (answer.outcome != Outcome::Answered) {
        qCWarning(lcNetwork) << "membership record not written, status" << answer.status;
        return false;
    }
    // A service that answers 200 may still say in the body that it wrote nothing.
    const QByteArray text = cutAtNul(answer.body).trimmed();
    if (text.isEmpty())
        return true;
    const std::optional<QJsonObject> object = jsonObject(text);
    if (!object || object->value(QStringLiteral("ok")) == QJsonValue(false)) {
        qCWarning(lcNetwork).noquote() << "membership record not written, status" << answer.status
                                       << "answered" << text.left(120);
        return false;
    }
    return true;
}

QStringList NetworkManager::fetchLines(const QString &url)
{
    fetchFailed = true;
    const Answer answer = exchange(Method::Get, QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    if (answer.outcome != Outcome::Answered)
        return {};
    QList<QByteArray> pieces = answer.body.split('\n');
    // A final line end closes the last line; it does not start another.
    if (pieces.constLast().isEmpty())
        pieces.removeLast();
    QStringList lines;
    for (const QByteArray &piece : qAsConst(pieces)) {
        QString line = QString::fromUtf8(cutAtNul(piece));
        line.remove(QLatin1Char('\t'));
        line.remove(QLatin1Char('\r'));
        lines.append(line);
    }
    fetchFailed = false;
    return lines;
}

NetworkManager::Answer NetworkManager::exchange(Method method, QNetworkRequest request,
                                                const QByteArray &body)
{
    const bool online = isOnline();
    // A kept connection skips the TLS handshake, the sign of life the connect bound waits
    // for, and may be dead by now.
    if (!online)
        accessManager.clearConnectionCache();
    // Set on every request: a redirect is a refusal here, whatever Qt's default would do.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // As sent, never compressed: Qt accepts a gzip stream that ends early, which would make
    // a list cut short look whole.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setSslConfiguration(trustedConfiguration());
    QNetworkReply *reply = method == Method::Put ? accessManager.put(request, body)
                                                 : accessManager.get(request);
    new ReplyTimeOut(reply, config.replyTimeoutMs, ReplyTimeOut::Abort);

    // After a failed probe the server must show a sign of life within the connect bound: a
    // finished TLS handshake (or, without TLS, headers).
    bool reached = false;
    QTimer connectBound;
    connectBound.setSingleShot(true);
    connect(&connectBound, &QTimer::timeout, reply, &QNetworkReply::abort);
    const auto showsLife = [&] {
        reached = true;
        connectBound.stop();
    };

    // The body is read as it comes, so that an endless one is cut at the cap.
    QByteArray received;
    bool tooLarge = false;
    const auto refuseAsTooLarge = [&] {
        tooLarge = true;
        reply->abort();
    };
    const auto collect = [&] {
        if (tooLarge || !reply->isOpen())
            return;
        received += reply->read(config.maxReplyBytes + 1 - received.size());
        if (received.size() > config.maxReplyBytes)
            refuseAsTooLarge();
    };
    connect(reply, &QNetworkReply::encrypted, reply, showsLife);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        showsLife();
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid() && announced.toLongLong() > config.maxReplyBytes)
            refuseAsTooLarge();
    });
    connect(reply, &QNetworkReply::readyRead, reply, collect);

    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!online)
        connectBound.start(config.offlineConnectTimeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    connectBound.stop();
    collect();

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    const bool encoded = !encoding.isEmpty() && encoding != "identity";
    Answer answer;
    answer.status = status;
    if (status >= 500 && status < 600)
        answer.outcome = Outcome::ServiceUnavailable;
    else if (tooLarge || encoded)
        answer.outcome = Outcome::Refused;
    else if (status != 0 && (status < 200 || status >= 300))
        answer.outcome = Outcome::Refused;
    else if (error == QNetworkReply::NoError)
        answer.outcome = status != 0 ? Outcome::Answered : Outcome::Refused;
    else if (isTransportFailure(error))
        answer.outcome = online || reached ? Outcome::ServiceUnavailable : Outcome::NoConnection;
    else
        answer.outcome = Outcome::Refused;

    if (answer.outcome == Outcome::Answered) {
        answer.body = received;
    } else {
        // The path only: the query may hold a password.
        qCDebug(lcNetwork) << reply->url().path() << "failed:" << error << "status" << status
                           << (tooLarge ? "over the size cap" : "")
                           << (encoded ? "encoded as " + encoding : QByteArray()) << "probe"
                           << online << "reached" << reached;
    }
    // Deleted here, not later: the handlers above refer to this frame's variables.
    delete reply;
    return answer;
}
