#pragma once

#include <QBasicTimer>
#include <QObject>

class QNetworkReply;

// Aborts (mode 0) or closes (mode 1) the watched reply if it has not finished in time.
// A child of the reply, so it never outlives it; deletes itself once the reply finishes.
class ReplyTimeOut : public QObject
{
    Q_OBJECT

public:
    enum HandleMethod { Abort = 0, Close = 1 };

    ReplyTimeOut(QNetworkReply *reply, int timeoutMs, int handleMethod = Abort);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer timer;
    int method;
};
