/*
 * Stops a running reply that outlives its time limit: the timer, started only for a reply still
 * running, fires once and then aborts or closes the reply unless it has finished meanwhile.
 */
#include "replytimeout.h"

#include <QNetworkReply>
#include <QTimerEvent>

ReplyTimeOut::ReplyTimeOut(QNetworkReply *reply, int timeoutMs, int handleMethod)
    : QObject(reply), method(handleMethod)
{
    // For a reply that has already finished, no timer starts and no deleteLater is connected, so
    // the watcher lives until the reply is deleted.
    if (reply && reply->isRunning()) {
        timer.start(timeoutMs, this);
        connect(reply, &QNetworkReply::finished, this, &QObject::deleteLater);
    }
}

void ReplyTimeOut::timerEvent(QTimerEvent *event)
{
    if (!timer.isActive() || event->timerId() != timer.timerId())
        return;
    auto *reply = static_cast<QNetworkReply *>(parent());
    // A reply that finished before its pending deleteLater ran is left alone.
    if (!reply->isRunning())
        return;
    if (method == Close)
        reply->close();
    else
        reply->abort();
    timer.stop();
}
