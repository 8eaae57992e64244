/*
 * Implements the objects QML calls in place of the real controller and worker. Each call the
 * interface makes is appended to a shared CallLog, and results come from properties a test sets.
 * Calls that wait for the network run a nested event loop and emit waiting(call) inside it, so a
 * test can act while the call is still running.
 */
#include "standins.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

void CallLog::add(const QString &call)
{
    entries.append(call);
    // Every change notifies, including a clear of an empty log, so QML bindings on calls re-read
    // the list.
    emit callsChanged();
}

void CallLog::clear()
{
    entries.clear();
    emit callsChanged();
}

void CallLog::openUrl(const QUrl &url)
{
    add(QStringLiteral("openUrl(") + url.toString() + QLatin1Char(')'));
}

QObject *CallLog::mainWindow() const
{
    // Searched by object name among top-level windows, so it finds the window before the QML
    // creation that makes it has returned; null when no window has that name.
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName() == QLatin1String("appWindow"))
            return window;
    }
    return nullptr;
}

StandInController::StandInController(CallLog *callLog, QObject *parent)
    : QObject(parent), log(callLog)
{
}

void StandInController::reset()
{
    // Restores the values the member initialisers give, so one controller can be reused across
    // tests.
    checkResult = 3;
    loginResult = 2;
    userName.clear();
    lastUpdate.clear();
    signOutResult = true;
}

void StandInController::record(const QString &call)
{
    log->add(call);
}

// Like the real calls, return only after events have been processed in a nested loop.
void StandInController::waitInside(const QString &call)
{
    QEventLoop loop;
    // The zero timer fires only once exec() is running, so waiting() is emitted from inside the
    // nested loop, and its handlers finish before the call returns.
    QTimer::singleShot(0, &loop, [this, &loop, call] {
        emit waiting(call);
        loop.quit();
    });
    loop.exec();
}

QString StandInController::getVersion()
{
    return QStringLiteral("1.52.4");
}
QString StandInController::getBackgroundColor()
{
    return QStringLiteral("#2C2C2C");
}
QString StandInController::getAccentColor()
{
    return QStringLiteral("#FF3F1F");
}
QString StandInController::getTextColor()
{
    return QStringLiteral("white");
}

int StandInController::getCheckUserLogged()
{
    record(QStringLiteral("getCheckUserLogged()"));
    waitInside(QStringLiteral("getCheckUserLogged"));
    // Read after the wait, so a handler of waiting can still change what this call returns.
    return checkResult;
}

int StandInController::login(QString username, QString password, bool checked)
{
    // Records all three arguments, with the flag written as true or false, for example
    // login(a,b,true).
    record(
        QStringLiteral("login(%1,%2,%3)")
            .arg(username, password, checked ? QStringLiteral("true") : QStringLiteral("false")));
    waitInside(QStringLiteral("login"));
    return loginResult;
}

int StandInController::loginQuery()
{
    record(QStringLiteral("loginQuery()"));
    // Returns checkResult at once, without the nested loop that getCheckUserLogged() runs.
    return checkResult;
}

QString StandInController::getUserName()
{
    record(QStringLiteral("getUserName()"));
    return userName;
}

void StandInController::startProgram()
{
    record(QStringLiteral("startProgram()"));
}
void StandInController::validateVersion()
{
    record(QStringLiteral("validateVersion()"));
}
void StandInController::startDownload()
{
    record(QStringLiteral("startDownload()"));
}

void StandInController::putVersionAmember()
{
    record(QStringLiteral("putVersionAmember()"));
    waitInside(QStringLiteral("putVersionAmember"));
}

void StandInController::startDownloadAt()
{
    record(QStringLiteral("startDownloadAt()"));
    waitInside(QStringLiteral("startDownloadAt"));
}

void StandInController::putVersionAmemberI()
{
    record(QStringLiteral("putVersionAmemberI()"));
    waitInside(QStringLiteral("putVersionAmemberI"));
}

void StandInController::retryContent()
{
    record(QStringLiteral("retryContent()"));
    waitInside(QStringLiteral("retryContent"));
}

void StandInController::notePreparationFailed(int value)
{
    record(QStringLiteral("notePreparationFailed(%1)").arg(value));
}

StandInTools::StandInTools(CallLog *callLog, QObject *parent) : QObject(parent), log(callLog) {}

void StandInTools::setOperation(int value)
{
    log->add(QStringLiteral("setOperation(%1)").arg(value));
}

void StandInTools::start()
{
    log->add(QStringLiteral("start()"));
}

QString StandInController::getLastUpdate()
{
    return lastUpdate;
}

bool StandInController::signOut()
{
    record(QStringLiteral("signOut()"));
    return signOutResult;
}
