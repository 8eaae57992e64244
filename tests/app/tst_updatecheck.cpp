// The installer update check against a stand-in maintenance tool in the working folder.

#include "app/platform.h"
#include "common/standin.h"
#include "common/standinping.h"
#include "common/testfiles.h"
#include "controller/maincontroller.h"

#include <QDir>
#include <QFile>
#include <QtTest>

// Each test gets a fresh sandbox, temporary folder and ping from init(). cleanup() frees all
// three, so no tool, log or PATH change carries over between tests.
class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void checkForUpdates_data();
    void checkForUpdates();
    void missingToolMeansNoUpdate();
    void runUpdateCheckStartsUpdater();
    void failedProbeStillAsksTheTool_data();
    void failedProbeStillAsksTheTool();

private:
    // tool.log stays empty until the installed tool first appends to it, so callers compare it
    // inside QTRY_COMPARE, which polls until the expected text appears.
    QByteArray toolTrace() const { return readFile(sandbox->filePath(QStringLiteral("tool.log"))); }
    // The tool as the program names it: in its working folder, with the platform's name.
    static QString toolPath()
    {
        // The platform command carries arguments after the program (the traces show
        // --checkupdates), so only the first word is the path that install() replaces.
        return QProcess::splitCommand(Platform::maintenanceToolCheckUpdates()).first();
    }
    // Ends the stand-in tool that recorded its pid in tool.pid, which must still run.
    void endHangingTool();

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<TmpDirSandbox> tmpDir;
    std::unique_ptr<StandInPing> ping;
    // Rebuilt in init() and pointed at the ping; tests may change its timeouts, but only before
    // constructing the MainController that takes it.
    AppConfig config = AppConfig::compiled();
};

void TestUpdateCheck::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    tmpDir = std::make_unique<TmpDirSandbox>();
    QVERIFY(tmpDir->isValid());
    // Constructed after the folders and reset before them in cleanup(), so PATH is restored first.
    ping = std::make_unique<StandInPing>(StandInPing::Online);
    QVERIFY(ping->isValid());
    config = AppConfig::compiled();
    config.probeProgram = ping->program();
    // A 2000 ms bound on the tool run; the hanging row sleeps 300000 ms, far past it, so the check
    // must give up rather than wait.
    config.updateCheckTimeoutMs = 2000;
}

void TestUpdateCheck::cleanup()
{
    // Reverse of the order in init().
    ping.reset();
    tmpDir.reset();
    sandbox.reset();
}

void TestUpdateCheck::endHangingTool()
{
    // The tool writes its pid only once it has started, which may be after the check returned, so
    // this polls for the file.
    QTRY_VERIFY(!readFile(QStringLiteral("tool.pid")).isEmpty());
    const qint64 tool = readFile(QStringLiteral("tool.pid")).trimmed().toLongLong();
    // Confirming it still runs proves the check returned while the tool hung, not after it ended.
    QVERIFY(StandIn::isRunning(tool));
    QVERIFY(StandIn::end(tool));
    // end() can return before the process is gone, so this waits until it is, leaving no running
    // tool behind for cleanup().
    QTRY_VERIFY(!StandIn::isRunning(tool));
}

void TestUpdateCheck::checkForUpdates_data()
{
    QTest::addColumn<QByteArrayList>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<bool>("updates");

    QTest::newRow("prints nothing") << QByteArrayList() << 0 << false << false;
    QTest::newRow("update list") << QByteArrayList {
        "<updates>", "  <update name=\"zalvo\" version=\"1.53.0\"/>", "</updates>"
    } << 0 << false << true;
    QTest::newRow("log lines only")
        << QByteArrayList { "[0] Warning: Could not find a network proxy",
                            "[12] There are currently no updates available." }
        << 0 << false << false;
    QTest::newRow("empty updates element")
        << QByteArrayList { "<updates/>" } << 0 << false << false;
    // The printed list decides the result, not the exit code: exit 1 with a list still means
    // updates.
    QTest::newRow("update list, non-zero exit")
        << QByteArrayList { "<updates><update name=\"zalvo\" version=\"1.53.0\"/></updates>" } << 1
        << false << true;
    // The list is printed before the sleep, yet the expected result is false, so a run cut off at
    // the limit counts as no update whatever it printed.
    QTest::newRow("hangs past the limit")
        << QByteArrayList { "<updates><update name=\"x\"/></updates>" } << 0 << true << false;
}

void TestUpdateCheck::checkForUpdates()
{
    QFETCH(QByteArrayList, output);
    QFETCH(int, exitCode);
    QFETCH(bool, hangs);
    QFETCH(bool, updates);
    StandIn tool;
    // Both steps append to tool.log in order, giving the expected trace: first the argument line,
    // then the working-directory line.
    tool.recordArguments(QStringLiteral("tool.log"));
    tool.recordDirectory(QStringLiteral("tool.log"));
    for (const QByteArray &line : qAsConst(output))
        tool.print(line);
    // The pid goes to tool.pid before the sleep so endHangingTool() can find and kill the tool;
    // the exit step after it is not reached within the limit.
    if (hangs)
        tool.recordPid(QStringLiteral("tool.pid")).sleep(300000);
    QVERIFY(tool.exit(exitCode).install(toolPath()));

    MainController controller(config);
    QCOMPARE(controller.checkForUpdates(), updates);
    // Run in the program's folder, the working directory.
    QTRY_COMPARE(toolTrace(),
                 "--checkupdates\n" + QDir::toNativeSeparators(QDir::currentPath()).toUtf8()
                     + '\n');
    if (hangs)
        endHangingTool();
}

// No tool is installed here, so both calls must report no update rather than fail.
void TestUpdateCheck::missingToolMeansNoUpdate()
{
    MainController controller(config);
    QVERIFY(!controller.checkForUpdates());
    QVERIFY(!controller.runUpdateCheck());
}

void TestUpdateCheck::runUpdateCheckStartsUpdater()
{
    StandIn tool;
    tool.recordArguments(QStringLiteral("tool.log"));
    // Only a run whose first argument is --updater records its directory; every run records its
    // arguments.
    tool.when(QStringLiteral("--updater")).recordDirectory(QStringLiteral("tool.log"));
    tool.when(QStringLiteral("--checkupdates")).print("<update name=\"zalvo\" version=\"2\"/>");
    QVERIFY(tool.install(toolPath()));
    MainController controller(config);
    // The expected trace holds two argument lines and then the directory, so the check ran first
    // and the updater was started after it.
    QVERIFY(controller.runUpdateCheck());
    // The updater outlives the program in the program's folder.
    QTRY_COMPARE(toolTrace(),
                 "--checkupdates\n--updater --script=scriptUpdater.js\n"
                     + QDir::toNativeSeparators(QDir::currentPath()).toUtf8() + '\n');
}

void TestUpdateCheck::failedProbeStillAsksTheTool_data()
{
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<bool>("updates");

    QTest::newRow("lists an update") << false << true;
    QTest::newRow("hangs") << true << false;
}

// Networks that block ping still learn of updates; a tool that hangs there holds the start
// up for the short bound only.
void TestUpdateCheck::failedProbeStillAsksTheTool()
{
    QFETCH(bool, hangs);
    QFETCH(bool, updates);
    // The probe now exits 1.
    ping->setBehaviour(StandInPing::Offline);
    StandIn tool;
    tool.recordArguments(QStringLiteral("tool.log"));
    if (hangs)
        tool.recordPid(QStringLiteral("tool.pid")).sleep(300000);
    else
        tool.when(QStringLiteral("--checkupdates")).print("<update name=\"zalvo\"/>");
    QVERIFY(tool.install(toolPath()));
    // updateCheckTimeoutMs is set far above the 10000 ms bound checked below, so a hanging tool
    // must be cut off by some shorter limit once the probe has failed.
    config.offlineConnectTimeoutMs = 500;
    config.updateCheckTimeoutMs = 20000;

    MainController controller(config);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(controller.runUpdateCheck(), updates);
    const qint64 elapsed = timer.elapsed();
    // The probe runs exactly once, and the tool is asked anyway.
    QCOMPARE(ping->runCount(), 1);

    // In the update row the updater follows the check; nothing records a directory here, so the
    // trace holds argument lines only.
    if (updates) {
        QTRY_COMPARE(toolTrace(),
                     QByteArray("--checkupdates\n--updater --script=scriptUpdater.js\n"));
        return;
    }
    // A hung check starts no updater, so only its own argument line appears.
    QCOMPARE(toolTrace(), QByteArray("--checkupdates\n"));
    endHangingTool();
    QVERIFY2(elapsed < 10000, QByteArray::number(elapsed).constData());
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
