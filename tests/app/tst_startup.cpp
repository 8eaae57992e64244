// Runs the real executable, copied into a temporary installation folder with stand-in
// outside programs, and watches it from outside: exit status and the stand-ins' traces.

#include "app/platform.h"
#include "common/standin.h"
#include "common/testfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

int lineCount(const QString &path)
{
    return readFile(path).count('\n');
}

// The status -1 as a parent sees it: the low byte on Unix, all 32 bits on Windows.
#ifdef Q_OS_WIN
const int minusOne = -1;
#else
const int minusOne = 255;
#endif

#ifdef Q_OS_WIN
const bool runningOnWindows = true;
#else
const bool runningOnWindows = false;
#endif

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateAvailableStartsUpdaterAndExits();
    void secondStartExitsWhileFirstRuns_data();
    void secondStartExitsWhileFirstRuns();
    void startSucceedsAfterFirstEnded();
    void startSucceedsAfterFirstWasKilled();
    void unprovenLockIsTakenOver_data();
    void unprovenLockIsTakenOver();
    void lockErrorDoesNotStopTheStart_data();
    void lockErrorDoesNotStopTheStart();
    void unusableSupportLogDoesNotStopTheStart_data();
    void unusableSupportLogDoesNotStopTheStart();
    void brokenMainWindowExitsWithMinusOne();

private:
    QProcess *start(const QString &program = QString(), const QString &tmp = QStringLiteral("tmp"),
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);
    QString dataFile(const QString &name) const
    {
        return installDir + QStringLiteral("/data/") + name;
    }
    QString trace(const QString &name) const
    {
        return root->filePath(name + QStringLiteral(".log"));
    }
    void setUpdateAvailable(bool available);

    std::unique_ptr<QTemporaryDir> root;
    QString installDir;
    QString executable;
    QList<QProcess *> processes;
};

void TestStartup::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QDir(root->path()).mkpath(QStringLiteral("bin"));
    QDir(root->path()).mkpath(QStringLiteral("install"));
    QDir(root->path()).mkpath(QStringLiteral("tmp"));
    installDir = root->filePath(QStringLiteral("install"));
    executable = installDir + QStringLiteral("/zalvo") + StandIn::programSuffix();
    QVERIFY(QFile::copy(QStringLiteral(ZALVO_EXECUTABLE), executable));

    // Online, and every probe leaves the pid of the program that ran it. Windows' ping is
    // named by its full path, so there the system's runs.
    QVERIFY(StandIn()
                .recordParent(trace(QStringLiteral("ping")))
                .install(root->filePath(QStringLiteral("bin/ping")) + StandIn::programSuffix()));
    setUpdateAvailable(false);
}

void TestStartup::cleanup()
{
    for (QProcess *process : qAsConst(processes)) {
        process->kill();
        process->waitForFinished();
        delete process;
    }
    processes.clear();
    root.reset();
}

void TestStartup::setUpdateAvailable(bool available)
{
    StandIn tool;
    tool.recordArguments(trace(QStringLiteral("tool")));
    tool.when(QStringLiteral("--checkupdates"));
    if (available)
        tool.print("<updates><update name=\"zalvo\" version=\"2.0.0\" size=\"1\"/></updates>");
    else
        tool.print("[0] Checking for updates...")
            .when(QStringLiteral("--checkupdates"))
            .print("<updates/>");
    const QString name
        = QFileInfo(QProcess::splitCommand(Platform::maintenanceToolCheckUpdates()).first())
              .fileName();
    QVERIFY(tool.install(installDir + QLatin1Char('/') + name));
}

QProcess *TestStartup::start(const QString &program, const QString &tmp,
                             QProcess::ProcessChannelMode channels)
{
    auto *process = new QProcess;
    processes << process;
    QDir(root->path()).mkpath(tmp);
    const QByteArray tmpPath = QFile::encodeName(QDir::toNativeSeparators(root->filePath(tmp)));
    QList<QPair<const char *, QByteArray>> environment = {
        { "PATH",
          QFile::encodeName(QDir::toNativeSeparators(root->filePath(QStringLiteral("bin"))))
              + QFile::encodeName(QString(QDir::listSeparator())) + qgetenv("PATH") },
#ifdef Q_OS_WIN
        // Not TMPDIR: Wine's own side would take it for a Linux folder.
        { "TMP", tmpPath },
        { "TEMP", tmpPath },
#else
        { "TMPDIR", tmpPath },
#endif
        // Off-screen where Qt has it; the Windows Qt of the cross build has the minimal one.
        { "QT_QPA_PLATFORM", ZALVO_TEST_PLATFORM },
        { "QT_QUICK_BACKEND", "software" },
#ifdef ZALVO_QML_IMPORT_PATH
        // A copy of the program away from its build: the Windows Qt's own path is a Linux one.
        { "QML2_IMPORT_PATH",
          QFile::encodeName(QDir::toNativeSeparators(QStringLiteral(ZALVO_QML_IMPORT_PATH))) },
#endif
    };
    // Inherited rather than given: under Wine a program given an environment of its own
    // loses the variables Wine keeps for itself and does not start.
    QList<QPair<const char *, QByteArray>> saved;
    for (const auto &variable : qAsConst(environment)) {
        saved.append({ variable.first, qgetenv(variable.first) });
        qputenv(variable.first, variable.second);
    }
    // Started from elsewhere: the program must work in its own folder regardless.
    process->setWorkingDirectory(root->path());
    process->setProcessChannelMode(channels);
    process->start(program.isEmpty() ? executable : program, {});
    for (const auto &variable : qAsConst(saved)) {
        if (variable.second.isNull())
            qunsetenv(variable.first);
        else
            qputenv(variable.first, variable.second);
    }
    return process;
}

void TestStartup::updateAvailableStartsUpdaterAndExits()
{
    setUpdateAvailable(true);
    QProcess *process = start();
    QVERIFY(process->waitForFinished(30000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), minusOne);
    QCOMPARE(readFile(trace(QStringLiteral("tool"))),
             QByteArray("--checkupdates\n--updater --script=scriptUpdater.js\n"));
}

void TestStartup::secondStartExitsWhileFirstRuns_data()
{
    // Another TMPDIR stands for another user or session: the same installation all the same.
    QTest::addColumn<QString>("secondTmp");
    QTest::addColumn<bool>("otherInstallation");
    QTest::newRow("same session") << QStringLiteral("tmp") << false;
    QTest::newRow("other TMPDIR") << QStringLiteral("tmp2") << false;
    // A copy installed elsewhere: the running one is still what the user wants to see.
    QTest::newRow("other installation") << QStringLiteral("tmp") << true;
}

void TestStartup::secondStartExitsWhileFirstRuns()
{
    QFETCH(QString, secondTmp);
    QFETCH(bool, otherInstallation);
    QProcess *first = start();
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(trace(QStringLiteral("tool"))), 1, 20000);

    QString secondDir = installDir;
    if (otherInstallation) {
        secondDir = root->filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(secondDir));
        QVERIFY(QFile::copy(executable,
                            secondDir + QStringLiteral("/zalvo") + StandIn::programSuffix()));
    }
    QProcess *second = start(secondDir + QStringLiteral("/zalvo") + StandIn::programSuffix(),
                             secondTmp, QProcess::SeparateChannels);
    QVERIFY(second->waitForStarted());
    const QByteArray secondPid = QByteArray::number(second->processId());
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    // It says why, on the console (Windows gives the program none) and in its installation's
    // support log.
    const QByteArray why = (otherInstallation
                                ? QByteArray("Zalvo already runs from another installation")
                                : "Zalvo already runs on this installation (process "
                                    + QByteArray::number(first->processId()) + ")")
        + ", so this start ends; its window was asked";
    if (!runningOnWindows)
        QVERIFY2(second->readAllStandardError().contains(why), why.constData());
    QVERIFY(readFile(secondDir + QStringLiteral("/data/zalvo.log")).contains(why));
    // It ended before its own probe and update check, so it never got as far as a window.
    QCOMPARE(lineCount(trace(QStringLiteral("tool"))), 1);
    if (!runningOnWindows) {
        const QByteArray probes = readFile(trace(QStringLiteral("ping")));
        QVERIFY(!probes.isNull());
        QVERIFY(!probes.split('\n').contains(secondPid));
    }
    QCOMPARE(first->state(), QProcess::Running);
    // The running copy got the request to come to the front; its support log says so.
    const QString log = dataFile(QStringLiteral("zalvo.log"));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains("a second start asked for the window"), 10000);
    QVERIFY(readFile(log).contains("zalvo.app: Zalvo \"1.52.4\" started"));
}

void TestStartup::startSucceedsAfterFirstEnded()
{
    setUpdateAvailable(true);
    QProcess *first = start();
    QVERIFY(first->waitForFinished(30000));
    QCOMPARE(first->exitCode(), minusOne);

    setUpdateAvailable(false);
    QProcess *second = start();
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(trace(QStringLiteral("tool"))), 3, 20000);
    QVERIFY(!second->waitForFinished(500));
}

void TestStartup::startSucceedsAfterFirstWasKilled()
{
    QProcess *first = start();
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(trace(QStringLiteral("tool"))), 1, 20000);
    first->kill(); // SIGKILL, or TerminateProcess on Windows
    QVERIFY(first->waitForFinished(10000));

    QProcess *second = start();
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(trace(QStringLiteral("tool"))), 2, 20000);
    QVERIFY(!second->waitForFinished(500));
}

void TestStartup::unprovenLockIsTakenOver_data()
{
    QTest::addColumn<QByteArray>("lock");
    QTest::newRow("empty, as a power cut leaves it") << QByteArray();
    QTest::newRow("another host, process gone") << QByteArray("2147483646\nzalvo\nanother-host\n");
    // This folder serves one machine: a live process of that number here proves nothing.
    QTest::newRow("another host, number of a live process here")
        << QByteArray::number(QCoreApplication::applicationPid()) + "\nzalvo\nanother-host\n";
}

void TestStartup::unprovenLockIsTakenOver()
{
    QFETCH(QByteArray, lock);
    QVERIFY(writeFile(dataFile(QStringLiteral("zalvo.lock")), lock));

    QProcess *process = start();
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(trace(QStringLiteral("tool"))), 1, 20000);
    QVERIFY(!process->waitForFinished(500));
    QVERIFY(readFile(dataFile(QStringLiteral("zalvo.log")))
                .contains("took over a lock whose owner could not be shown to be running"));
    QVERIFY(readFile(dataFile(QStringLiteral("zalvo.lock")))
                .startsWith(QByteArray(QByteArray::number(process->processId()) + '\n')));
}

void TestStartup::lockErrorDoesNotStopTheStart_data()
{
    QTest::addColumn<QString>("blocked"); // where something else stands, below the installation
    // The lock cannot be made at all: no other copy is shown to run.
    QTest::newRow("a file for the data folder") << QStringLiteral("data");
    QTest::newRow("a folder for the lock") << QStringLiteral("data/zalvo.lock/");
}

// Only a lock held by a running copy ends a start; any other failure to take it does not.
void TestStartup::lockErrorDoesNotStopTheStart()
{
    QFETCH(QString, blocked);
    if (blocked.endsWith(QLatin1Char('/')))
        QVERIFY(QDir(installDir).mkpath(blocked + QStringLiteral("inside")));
    else
        QVERIFY(writeFile(installDir + QLatin1Char('/') + blocked, "not a folder"));

    QProcess *process = start(QString(), QStringLiteral("tmp"), QProcess::SeparateChannels);
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(trace(QStringLiteral("tool"))), 1, 20000);
    QVERIFY(!process->waitForFinished(500));
    QVERIFY(!process->readAllStandardError().contains("already runs"));
}

void TestStartup::unusableSupportLogDoesNotStopTheStart_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("link") << QStringLiteral("link");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
}

void TestStartup::unusableSupportLogDoesNotStopTheStart()
{
    QFETCH(QString, planted);
    if (runningOnWindows && planted == QLatin1String("fifo"))
        QSKIP("Windows has no FIFOs");
    const QString log = dataFile(QStringLiteral("zalvo.log"));
    const QString victim = root->filePath(QStringLiteral("victim.txt"));
    QVERIFY(writeFile(victim, "someone else's file\n"));
    QVERIFY(QDir().mkpath(QFileInfo(log).path()));
    if (planted == QLatin1String("link")) {
        const QString noLink = makeSymbolicLink(victim, log);
        if (!noLink.isEmpty() && runningOnWindows)
            QSKIP(qPrintable(noLink));
        QVERIFY2(noLink.isEmpty(), qPrintable(noLink));
    } else {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
#endif
    }

    QProcess *process = start(QString(), QStringLiteral("tmp"), QProcess::SeparateChannels);
    // The start goes on as far as the update check, bounded: it must not wait on the FIFO.
    QTRY_COMPARE_WITH_TIMEOUT(lineCount(trace(QStringLiteral("tool"))), 1, 20000);
    QByteArray errors;
    QTRY_VERIFY(
        (errors += process->readAllStandardError()).contains("cannot open the support log"));
    QCOMPARE(process->state(), QProcess::Running);
    QCOMPARE(readFile(victim), QByteArray("someone else's file\n"));
}

void TestStartup::brokenMainWindowExitsWithMinusOne()
{
    QProcess *process = start(QStringLiteral(ZALVO_BROKEN_WINDOW_EXECUTABLE));
    QVERIFY(process->waitForFinished(30000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), minusOne);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
