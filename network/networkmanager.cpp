#include "networkmanager.h"

#include "app/constants.h"
#include "app/platform.h"
#include "network/replytimeout.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QUrl>

Q_LOGGING_CATEGORY(lcNetwork, "zalvo.network")

namespace {

const QString nullVersion = QStringLiteral("null");

QString cutAtNul(QByteArray bytes)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromUtf8(bytes);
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

} // namespace

NetworkManager::NetworkManager(const AppConfig &config, QObject *parent)
    : QObject(parent)
    , config(config)
{
}

bool NetworkManager::isOnline()
{
    const Platform::Command ping = Platform::pingCommand(config.probeHost);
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
    if (!isOnline())
        return 1;
    const QString url = config.urlCheckAccess + queryValue(userName) + QStringLiteral("&pass=")
        + queryValue(password);
    currentReply = accessManager.get(jsonRequest(url));
    if (!waitForReply())
        return 1;
    const QVariantMap answer = readJsonAnswer();
    if (answer.isEmpty())
        return 1;
    if (answer.value(QStringLiteral("ok")).toBool()) {
        emit signalUserId(answer.value(QStringLiteral("user_id")).toInt());
        return 2;
    }
    switch (answer.value(QStringLiteral("code")).toInt()) {
    case -2:
        return 5;
    case -6:
        return 6;
    default:
        return 1;
    }
}

QVariantMap NetworkManager::getUser(int userId)
{
    QVariantMap result;
    result.insert(QStringLiteral("version"), nullVersion);
    if (!isOnline())
        return result;
    const QString url = config.urlUsers + QStringLiteral("?") + Constants::apiKeyParam
        + QStringLiteral("&_filter[user_id]=") + QString::number(userId);
    currentReply = accessManager.get(jsonRequest(url));
    if (!waitForReply())
        return result;
    const QVariantMap answer = readJsonAnswer();
    if (answer.isEmpty())
        return result;
    const QVariantMap record = answer.value(QStringLiteral("0")).toMap();
    result.insert(QStringLiteral("version"), record.value(QStringLiteral("version")).toInt());
    return result;
}

bool NetworkManager::putUserField(int userId, const QString &field, const QString &value)
{
    if (!isOnline())
        return false;
    const QString url = config.urlUsers + QStringLiteral("/") + QString::number(userId)
        + QStringLiteral("?") + Constants::apiKeyParam;
    const QByteArray body = QString(field + QStringLiteral("=") + value).toUtf8();
    currentReply = accessManager.put(QNetworkRequest(QUrl(url, QUrl::TolerantMode)), body);
    if (!waitForReply())
        return false;
    releaseReply();
    return true;
}

QStringList NetworkManager::fetchLines(const QString &url)
{
    QStringList lines;
    fetchFailed = true;
    if (!isOnline())
        return lines;
    currentReply = accessManager.get(QNetworkRequest(QUrl(url, QUrl::TolerantMode)));
    if (!waitForReply())
        return lines;
    while (!currentReply->atEnd()) {
        QString line = cutAtNul(currentReply->readLine());
        line.remove(QLatin1Char('\t'));
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        lines.append(line);
    }
    releaseReply();
    fetchFailed = false;
    return lines;
}

bool NetworkManager::waitForReply()
{
    new ReplyTimeOut(currentReply, config.replyTimeoutMs, ReplyTimeOut::Abort);
    QEventLoop loop;
    connect(currentReply, SIGNAL(finished()), &loop, SLOT(quit()));
    if (!currentReply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    const QNetworkReply::NetworkError error = currentReply->error();
    if (error != QNetworkReply::NoError) {
        // The path only: the query may hold a password.
        qCDebug(lcNetwork) << currentReply->url().path() << "failed:" << error;
        releaseReply();
        return false;
    }
    return true;
}

QVariantMap NetworkManager::readJsonAnswer()
{
    const QString text = cutAtNul(currentReply->readAll());
    releaseReply();
    return QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
}

void NetworkManager::releaseReply()
{
    if (currentReply)
        currentReply->deleteLater();
    currentReply = nullptr;
}
