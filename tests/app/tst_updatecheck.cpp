// The installer update check against a stand-in maintenance tool in the working folder.

#include "common/standinscript.h"
#include "common/testfiles.h"
#include "controller/maincontroller.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <csignal>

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
    QByteArray toolTrace() const;

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<TmpDirSandbox> tmpDir;
    QByteArray previousPath;
    AppConfig config = AppConfig::compiled();
};

void TestUpdateCheck::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    tmpDir = std::make_unique<TmpDirSandbox>();
    QVERIFY(tmpDir->isValid());
    QVERIFY(QDir().mkpath(QStringLiteral("bin")));
    previousPath = qgetenv("PATH");
    qputenv("PATH", sandbox->filePath(QStringLiteral("bin")).toUtf8() + ':' + previousPath);
    QVERIFY(writeStandInScript(QStringLiteral("bin/ping"), "exit 0\n"));
    config.updateCheckTimeoutMs = 2000;
}

void TestUpdateCheck::cleanup()
{
    qputenv("PATH", previousPath);
    tmpDir.reset();
    sandbox.reset();
}

QByteArray TestUpdateCheck::toolTrace() const
{
    return readFile(sandbox->filePath(QStringLiteral("tool.log")));
}

void TestUpdateCheck::checkForUpdates_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("updates");

    QTest::newRow("prints nothing") << QByteArray("exit 0\n") << false;
    QTest::newRow("update list") << QByteArray(
        "echo '<updates>'\necho '  <update name=\"zalvo\" version=\"1.53.0\"/>'\n"
        "echo '</updates>'\n") << true;
    QTest::newRow("log lines only")
        << QByteArray("echo '[0] Warning: Could not find a network proxy'\n"
                      "echo '[12] There are currently no updates available.'\n")
        << false;
    QTest::newRow("empty updates element") << QByteArray("echo '<updates/>'\n") << false;
    QTest::newRow("update list, non-zero exit")
        << QByteArray("echo '<updates><update name=\"zalvo\" version=\"1.53.0\"/></updates>'\n"
                      "exit 1\n")
        << true;
    QTest::newRow("hangs past the limit")
        << QByteArray("echo '<updates><update name=\"x\"/></updates>'\nexec sleep 30\n") << false;
}

void TestUpdateCheck::checkForUpdates()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, updates);
    QVERIFY(writeStandInScript(QStringLiteral("maintenancetool"), script));

    MainController controller(config);
    QCOMPARE(controller.checkForUpdates(), updates);
}

void TestUpdateCheck::missingToolMeansNoUpdate()
{
    MainController controller(config);
    QVERIFY(!controller.checkForUpdates());
    QVERIFY(!controller.runUpdateCheck());
}

void TestUpdateCheck::runUpdateCheckStartsUpdater()
{
    QVERIFY(writeStandInScript(
        QStringLiteral("maintenancetool"),
        "echo \"$@\" >> tool.log\n"
        "[ \"$1\" = --checkupdates ] && echo '<update name=\"zalvo\" version=\"2\"/>'\n"
        "exit 0\n"));
    MainController controller(config);
    QVERIFY(controller.runUpdateCheck());
    QTRY_COMPARE(toolTrace(), QByteArray("--checkupdates\n--updater --script=scriptUpdater.js\n"));
}

void TestUpdateCheck::failedProbeStillAsksTheTool_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("updates");

    QTest::newRow("lists an update")
        << QByteArray("[ \"$1\" = --checkupdates ] && echo '<update name=\"zalvo\"/>'\nexit 0\n")
        << true;
    QTest::newRow("hangs") << QByteArray("echo $$ > tool.pid\nexec sleep 300\n") << false;
}

// Networks that block ping still learn of updates; a tool that hangs there holds the start
// up for the short bound only.
void TestUpdateCheck::failedProbeStillAsksTheTool()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, updates);
    QVERIFY(writeStandInScript(QStringLiteral("bin/ping"), "exit 1\n"));
    QVERIFY(writeStandInScript(QStringLiteral("maintenancetool"),
                               "echo \"$@\" >> tool.log\n" + script));
    config.offlineConnectTimeoutMs = 500;
    config.updateCheckTimeoutMs = 20000;

    MainController controller(config);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(controller.runUpdateCheck(), updates);
    const qint64 elapsed = timer.elapsed();

    if (updates) {
        QTRY_COMPARE(toolTrace(),
                     QByteArray("--checkupdates\n--updater --script=scriptUpdater.js\n"));
        return;
    }
    QCOMPARE(toolTrace(), QByteArray("--checkupdates\n"));
    QTRY_VERIFY(!readFile(QStringLiteral("tool.pid")).isEmpty());
    const pid_t tool = pid_t(readFile(QStringLiteral("tool.pid")).trimmed().toInt());
    QCOMPARE(::kill(tool, SIGKILL), 0);
    QTRY_VERIFY(::kill(tool, 0) != 0);
    QVERIFY2(elapsed < 10000, QByteArray::number(elapsed).constData());
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
