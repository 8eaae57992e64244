// The installer update check against a stand-in maintenance tool in the working folder.

#include "common/standinscript.h"
#include "common/testfiles.h"
#include "controller/maincontroller.h"

#include <QDir>
#include <QFile>
#include <QtTest>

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
    void offlineSkipsTheTool();

private:
    QByteArray toolTrace() const;

    std::unique_ptr<Sandbox> sandbox;
    QByteArray previousPath;
    AppConfig config = AppConfig::compiled();
};

void TestUpdateCheck::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
    QVERIFY(QDir().mkpath(QStringLiteral("bin")));
    previousPath = qgetenv("PATH");
    qputenv("PATH", sandbox->filePath(QStringLiteral("bin")).toUtf8() + ':' + previousPath);
    QVERIFY(writeStandInScript(QStringLiteral("bin/ping"), "exit 0\n"));
    config.updateCheckTimeoutMs = 2000;
}

void TestUpdateCheck::cleanup()
{
    qputenv("PATH", previousPath);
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

void TestUpdateCheck::offlineSkipsTheTool()
{
    QVERIFY(writeStandInScript(QStringLiteral("bin/ping"), "exit 1\n"));
    QVERIFY(writeStandInScript(QStringLiteral("maintenancetool"),
                               "echo \"$@\" >> tool.log\necho '<update name=\"zalvo\"/>'\n"));
    MainController controller(config);
    QVERIFY(!controller.runUpdateCheck());
    QVERIFY(toolTrace().isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
