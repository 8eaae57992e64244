// The installer update check against a stand-in maintenance tool in the working folder.

#include "common/standinscript.h"
#include "controller/maincontroller.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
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

    std::unique_ptr<QTemporaryDir> root;
    QString previousDir;
    QByteArray previousPath;
    AppConfig config = AppConfig::compiled();
};

void TestUpdateCheck::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root->path()));
    QVERIFY(QDir().mkpath(QStringLiteral("bin")));
    previousPath = qgetenv("PATH");
    qputenv("PATH", root->filePath(QStringLiteral("bin")).toUtf8() + ':' + previousPath);
    QVERIFY(writeStandInScript(QStringLiteral("bin/ping"), "exit 0\n"));
    config.updateCheckTimeoutMs = 2000;
}

void TestUpdateCheck::cleanup()
{
    qputenv("PATH", previousPath);
    QDir::setCurrent(previousDir);
    root.reset();
}


QByteArray TestUpdateCheck::toolTrace() const
{
    QFile file(root->filePath(QStringLiteral("tool.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestUpdateCheck::checkForUpdates_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("updates");

    QTest::newRow("prints nothing") << QByteArray("exit 0\n") << false;
    QTest::newRow("update list")
        << QByteArray("echo '<updates>'\necho '  <update name=\"zalvo\" version=\"1.53.0\"/>'\n"
                      "echo '</updates>'\n")
        << true;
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
    QVERIFY(writeStandInScript(QStringLiteral("maintenancetool"),
                "echo \"$@\" >> tool.log\n"
                "[ \"$1\" = --checkupdates ] && echo '<update name=\"zalvo\" version=\"2\"/>'\n"
                "exit 0\n"));
    MainController controller(config);
    QVERIFY(controller.runUpdateCheck());
    QTRY_COMPARE(toolTrace(),
                 QByteArray("--checkupdates\n--updater --script=scriptUpdater.js\n"));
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
