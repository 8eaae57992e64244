// The hand-over from a second start to the running copy.
#include "app/instanceguard.h"
#include "app/singleinstance.h"
#include "common/testfiles.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void namesFollowTheInstallation();
    void messageArrivesAndWindowIsActivated();
    void leftoverSocketDoesNotBlock();
    void nobodyListening();
    void guardTellsWhereTheRunningCopyListens();

private:
    TmpDirSandbox tmpDir; // the guard's key lives in the temporary folder on Unix
};

void TestSingleInstance::namesFollowTheInstallation()
{
    QTemporaryDir a;
    QTemporaryDir b;
    QCOMPARE(SingleInstance::serverName(a.path()),
             SingleInstance::serverName(a.path() + QStringLiteral("/./")));
    QVERIFY(SingleInstance::serverName(a.path()) != SingleInstance::serverName(b.path()));
}

void TestSingleInstance::messageArrivesAndWindowIsActivated()
{
    QTemporaryDir installation;
    QVERIFY(QDir(installation.path()).mkpath(QStringLiteral("data")));
    SingleInstance running(installation.path());
    QVERIFY(running.listen());

    QWindow window;
    window.resize(200, 200);
    window.showMinimized();
    QWindow other;
    other.resize(200, 200);
    other.show();
    other.requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), &other);

    connect(&running, &SingleInstance::activationRequested, &window,
            [&window] { activateWindow(&window); });
    QSignalSpy requested(&running, &SingleInstance::activationRequested);
    // The second start runs in another process; the socket does not care.
    SingleInstance second(installation.path());
    QVERIFY(second.notifyRunning(5000));
    QTRY_COMPARE(requested.count(), 1);
    QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
    QVERIFY(window.isVisible());
    QTRY_COMPARE(QGuiApplication::focusWindow(), &window);
}

// A copy that crashed leaves its socket file behind; the next copy listens all the same.
void TestSingleInstance::leftoverSocketDoesNotBlock()
{
    QTemporaryDir installation;
    QVERIFY(QDir(installation.path()).mkpath(QStringLiteral("data")));
    const QString name = SingleInstance::serverName(installation.path());
    QFile leftover(name);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    SingleInstance running(installation.path());
    QVERIFY(running.listen());
    QSignalSpy requested(&running, &SingleInstance::activationRequested);
    QVERIFY(SingleInstance(installation.path()).notifyRunning(5000));
    QTRY_COMPARE(requested.count(), 1);
}

void TestSingleInstance::nobodyListening()
{
    QTemporaryDir installation;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!SingleInstance(installation.path()).notifyRunning(2000));
    QVERIFY(timer.elapsed() < 2500);
}

// A start from another installation finds the running copy through the guard it cannot take.
void TestSingleInstance::guardTellsWhereTheRunningCopyListens()
{
    const QString name = QStringLiteral("/opt/Zalvo con ñ/data/zalvo.socket");
    {
        InstanceGuard running;
        QVERIFY(running.claim(name));
        InstanceGuard other;
        QVERIFY(!other.claim(QStringLiteral("/home/josé/Zalvo/data/zalvo.socket")));
        QCOMPARE(InstanceGuard::runningHandOverName(), name);
    }
    // Released with its copy: the next start takes it.
    QCOMPARE(InstanceGuard::runningHandOverName(), QString());
    InstanceGuard next;
    QVERIFY(next.claim(name));
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
