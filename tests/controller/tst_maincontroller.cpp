// The controller end to end below the interface: sign-in, version check, download runs
// against an HTTPS fixture, the real worker on real files, and the player launch.

#include "controller/maincontroller.h"
#include "common/standinping.h"
#include "common/standinscript.h"
#include "common/testhttpsserver.h"
#include "tools/toolsthread.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray checkAccessPath = "/amember/api/check-access/by-login-pass";
const QByteArray usersPath = "/amember/api/users";
const QByteArray userPath = "/amember/api/users/7";
const QString initialVersion = QStringLiteral("20010101");

void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray recordAnswer(const QByteArray &version)
{
    return version.isEmpty() ? QByteArray(R"({"0": {"user_id": 7, "login": "demo"}})")
                             : R"({"0": {"user_id": 7, "login": "demo", "version": ")" + version
            + "\"}}";
}

} // namespace

class TestMainController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void getters();
    void firstStartInstallsAndRecordsBothPacks();
    void laterStart_data();
    void laterStart();
    void failedFileRecordsNoVersionAndIsFetchedNextTime();
    void failedListRecordsNoVersion();
    void failedInitialRunHoldsBackTheUpdate();
    void stalledTransferIsCancelled();
    void folderOfPresentFilesCompletes();
    void loginResults_data();
    void loginResults();
    void savedUserCheck_data();
    void savedUserCheck();
    void loginSavesOnlyWhenAskedAndAfterVersionCheck();
    void launcherReportsOneEnd();
    void missingPlayerStillReportsAnEnd();

private:
    void addPack(const QString &pack, const QString &folder, const QMap<QString, QByteArray> &files);
    void setVersionFile(const QByteArray &content);
    void setRecordVersion(const QByteArray &version);
    void startRecording(MainController &controller);
    void chainWorker(MainController &controller, ToolsThread &tools);
    void signInAndWaitForProcessing(MainController &controller, ToolsThread &tools);
    QList<RecordedRequest> requestsTo(const QByteArray &method, const QByteArray &pathPart) const;
    QStringList recordedVersions() const;
    AppConfig config() const;

    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<TestHttpsServer> server;
    std::unique_ptr<StandInPing> ping;
    QString previousDir;
    QString contentDir;
    QStringList events;
    QByteArray recordVersion;
    int copiesHandled = 0;
};

void TestMainController::initTestCase()
{
    TestHttpsServer::trustTestAuthority();
}

void TestMainController::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    contentDir = root->filePath(QStringLiteral("content"));
    const QString install = root->filePath(QStringLiteral("install"));
    QVERIFY(QDir().mkpath(install + QStringLiteral("/smplayer/Playlists")));
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(install));

    ping = std::make_unique<StandInPing>(StandInPing::Online);
    QVERIFY(ping->isValid());
    server = std::make_unique<TestHttpsServer>();
    QVERIFY2(server->errorText().isEmpty(), qPrintable(server->errorText()));
    server->serveDirectory("/zalvo-full/", contentDir + QStringLiteral("/zalvo-full"));
    recordVersion.clear();
    server->setHandler([this](const RecordedRequest &request) -> std::optional<TestResponse> {
        if (request.method == "GET" && request.path() == checkAccessPath) {
            const QByteArray query = request.query();
            if (query.contains("&login=demo&pass=demo"))
                return TestResponse::json(R"({"ok": true, "user_id": 7, "name": "Demo"})");
            if (query.contains("&login=demo&"))
                return TestResponse::json(R"({"ok": false, "code": -2, "msg": "bad pass"})");
            return TestResponse::json(R"({"ok": false, "code": -6, "msg": "unknown"})");
        }
        if (request.method == "GET" && request.path() == usersPath)
            return TestResponse::json(recordAnswer(recordVersion));
        if (request.method == "PUT" && request.path() == userPath) {
            recordVersion = request.body.mid(request.body.indexOf('=') + 1);
            return TestResponse::json(recordAnswer(recordVersion));
        }
        return std::nullopt;
    });

    // Two packs of two folders, two files each, as the content server lays them out.
    const QByteArray entry = "C:\\XXXXXXXXX\\media\\videos\\";
    addPack(QStringLiteral("inicial"), QStringLiteral("videos"),
            { { QStringLiteral("clip 1.mp4"), QByteArray(70000, 'a') },
              { QStringLiteral("canción.mp4"), QByteArray(1000, 'b') } });
    addPack(QStringLiteral("inicial"), QStringLiteral("pl_videos"),
            { { QStringLiteral("Demo.m3u"),
                "#EXTM3U\r\n#EXTINF:3,Clip\r\n" + entry + "clip 1.mp4\r\n" + entry + "gone.mp4\r\n" },
              { QStringLiteral("Otra.m3u"), "#EXTM3U\r\n" + entry + "canción.mp4\r\n" } });
    addPack(QStringLiteral("actualizacion"), QStringLiteral("videos"),
            { { QStringLiteral("clip 3.mp4"), QByteArray(5000, 'c') },
              { QStringLiteral("clip 4.mp4"), QByteArray(6000, 'd') } });
    addPack(QStringLiteral("actualizacion"), QStringLiteral("pl_videos"),
            { { QStringLiteral("Nuevo.m3u"), entry + "clip 3.mp4\r\n" + entry + "clip 4.mp4\r\n" },
              { QStringLiteral("Demo.m3u"), entry + "clip 1.mp4\r\n" + entry + "clip 3.mp4\r\n" } });
    setVersionFile("20261201\r\n");
    events.clear();
    copiesHandled = 0;
}

void TestMainController::cleanup()
{
    QDir::setCurrent(previousDir);
    server.reset();
    ping.reset();
    root.reset();
}

AppConfig TestMainController::config() const
{
    AppConfig config
        = AppConfig::forBases(server->baseUrl(), server->baseUrl(), QStringLiteral("127.0.0.1"));
    config.replyTimeoutMs = 5000;
    config.probeTimeoutMs = 5000;
    return config;
}

void TestMainController::addPack(const QString &pack, const QString &folder,
                                 const QMap<QString, QByteArray> &files)
{
    const QString base = contentDir + QStringLiteral("/zalvo-full/") + pack + QLatin1Char('/')
        + folder + QLatin1Char('/');
    QByteArray list;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        writeFile(base + it.key(), it.value());
        list += it.key().toUtf8() + '\n';
    }
    writeFile(base + QStringLiteral("list.txt"), list);
}

void TestMainController::setVersionFile(const QByteArray &content)
{
    writeFile(contentDir + QStringLiteral("/zalvo-full/actualizacion/version.txt"), content);
}

void TestMainController::setRecordVersion(const QByteArray &version)
{
    recordVersion = version;
}

void TestMainController::startRecording(MainController &controller)
{
    auto log = [this](const QString &name) {
        return [this, name](int value) { events << name + QString::number(value); };
    };
    connect(&controller, &MainController::signalStartDownload, this, log(QStringLiteral("start")));
    connect(&controller, &MainController::signalDownloadVideos, this, log(QStringLiteral("videos")));
    connect(&controller, &MainController::signalDownloadPlVideos, this,
            log(QStringLiteral("playlists")));
    connect(&controller, &MainController::signalFinishedDownload, this,
            log(QStringLiteral("finished")));
    connect(&controller, &MainController::signalDownloadProcessValue, this,
            [this](float value) { events << QStringLiteral("progress") + QString::number(value); });
    connect(&controller, &MainController::signalWelcome, this,
            [this] { events << QStringLiteral("welcome"); });
}

// What the window does between the controller and the worker.
void TestMainController::chainWorker(MainController &controller, ToolsThread &tools)
{
    connect(&controller, &MainController::signalFinishedDownload, &tools, [&tools](int kind) {
        tools.setOperation(kind == 1 ? 1 : 2);
        tools.start();
    });
    connect(&tools, &ToolsThread::signalFinishCopy, &controller, [&](int type) {
        tools.setOperation(3);
        tools.start();
        if (type == 1) {
            controller.putVersionAmemberI();
            tools.wait(); // the update's playlists must not meet the clean-up
            controller.startDownloadAt();
        } else {
            controller.putVersionAmember();
        }
        ++copiesHandled;
    });
}

// Signs in as the demo user and waits until the worker has processed the run that follows.
void TestMainController::signInAndWaitForProcessing(MainController &controller, ToolsThread &tools)
{
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_COMPARE_WITH_TIMEOUT(copiesHandled, 1, 20000);
    QTRY_VERIFY(tools.isFinished());
}

QList<RecordedRequest> TestMainController::requestsTo(const QByteArray &method,
                                                      const QByteArray &pathPart) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : server->requests()) {
        if (request.method == method && request.path().contains(pathPart))
            matching << request;
    }
    return matching;
}

QStringList TestMainController::recordedVersions() const
{
    QStringList versions;
    for (const RecordedRequest &request : requestsTo("PUT", usersPath))
        versions << QString::fromUtf8(request.body);
    return versions;
}

void TestMainController::getters()
{
    MainController controller;
    QCOMPARE(controller.getVersion(), QStringLiteral("1.52.4"));
    QCOMPARE(controller.getBackgroundColor(), QStringLiteral("#2C2C2C"));
    QCOMPARE(controller.getAccentColor(), QStringLiteral("#FF3F1F"));
    QCOMPARE(controller.getTextColor(), QStringLiteral("white"));
    QCOMPARE(controller.getUserName(), QString());
}

void TestMainController::firstStartInstallsAndRecordsBothPacks()
{
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);

    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_COMPARE_WITH_TIMEOUT(recordedVersions().size(), 2, 20000);
    QTRY_VERIFY(tools.isFinished());

    QCOMPARE(events.mid(0, 8),
             QStringList({ QStringLiteral("start1"), QStringLiteral("videos1"),
                           QStringLiteral("progress0.5"), QStringLiteral("start1"),
                           QStringLiteral("playlists1"), QStringLiteral("progress0.5"),
                           QStringLiteral("start1"), QStringLiteral("finished1") }));
    QCOMPARE(events.last(), QStringLiteral("finished2"));
    QCOMPARE(recordedVersions(),
             QStringList({ QStringLiteral("version=20010101"), QStringLiteral("version=20261201") }));

    const QString videos = contentDir + QStringLiteral("/zalvo-full/inicial/videos/");
    QCOMPARE(readFile(QStringLiteral("media/videos/clip 1.mp4")),
             readFile(videos + QStringLiteral("clip 1.mp4")));
    QCOMPARE(readFile(QStringLiteral("media/videos/canción.mp4")),
             readFile(videos + QStringLiteral("canción.mp4")));
    QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 4.mp4")));
    QVERIFY(!QFile::exists(QStringLiteral("temp")));

    // Prepared for this installation; the update's copy of a playlist wins.
    const QByteArray here = QDir::currentPath().toUtf8() + "/media/videos/";
    QCOMPARE(readFile(QStringLiteral("smplayer/Playlists/Otra.m3u")),
             "#EXTM3U\r\n" + here + "canción.mp4\r\n");
    QCOMPARE(readFile(QStringLiteral("smplayer/Playlists/Demo.m3u")),
             here + "clip 1.mp4\r\n" + here + "clip 3.mp4\r\n");
    QCOMPARE(readFile(QStringLiteral("smplayer/Playlists/Nuevo.m3u")),
             here + "clip 3.mp4\r\n" + here + "clip 4.mp4\r\n");
}

void TestMainController::laterStart_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("versionFile");
    QTest::addColumn<bool>("updates");

    QTest::newRow("equal versions") << QByteArray("20261201") << QByteArray("20261201\n") << false;
    QTest::newRow("record ahead") << QByteArray("20270101") << QByteArray("20261201\n") << false;
    QTest::newRow("version file not a number") << QByteArray("20010101") << QByteArray("soon\n")
                                               << false;
    QTest::newRow("no version file") << QByteArray("20010101") << QByteArray() << false;
    QTest::newRow("newer update") << QByteArray("20010101") << QByteArray("20261201") << true;
}

void TestMainController::laterStart()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, versionFile);
    QFETCH(bool, updates);
    setRecordVersion(record);
    if (versionFile.isEmpty())
        QFile::remove(contentDir + QStringLiteral("/zalvo-full/actualizacion/version.txt"));
    else
        setVersionFile(versionFile);

    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);

    if (!updates) {
        QCOMPARE(events, QStringList({ QStringLiteral("welcome") }));
        QVERIFY(requestsTo("GET", "/videos/").isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(recordedVersions(), QStringList({ QStringLiteral("version=20261201") }),
                              20000);
    QVERIFY(requestsTo("GET", "/inicial/").isEmpty());
    QCOMPARE(requestsTo("GET", "/actualizacion/videos/").size(), 3); // list and two files
    QCOMPARE(events.first(), QStringLiteral("start2"));
}

void TestMainController::failedFileRecordsNoVersionAndIsFetchedNextTime()
{
    setRecordVersion("20010101");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::error(404));
    {
        MainController controller(config());
        ToolsThread tools;
        signInAndWaitForProcessing(controller, tools);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 4.mp4")));
        QVERIFY(!QFile::exists(QStringLiteral("media/videos/clip 3.mp4")));
        QVERIFY(recordedVersions().isEmpty());
    }

    // The next start repeats the run and fetches only what is missing.
    const QString clip3 = contentDir + QStringLiteral("/zalvo-full/actualizacion/videos/clip 3.mp4");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::file(clip3));
    server->clearRequests();
    MainController controller(config());
    ToolsThread tools;
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_COMPARE_WITH_TIMEOUT(recordedVersions(), QStringList({ QStringLiteral("version=20261201") }),
                              20000);
    const QList<RecordedRequest> videos = requestsTo("GET", "/actualizacion/videos/");
    QCOMPARE(videos.size(), 2);
    QCOMPARE(videos.last().path(), QByteArray("/zalvo-full/actualizacion/videos/clip%203.mp4"));
    QCOMPARE(readFile(QStringLiteral("media/videos/clip 3.mp4")), readFile(clip3));
    QTRY_VERIFY(tools.isFinished());
}

void TestMainController::failedListRecordsNoVersion()
{
    setRecordVersion("20010101");
    server->on("GET", "/zalvo-full/actualizacion/pl_videos/list.txt", TestResponse::error(500));
    MainController controller(config());
    ToolsThread tools;
    signInAndWaitForProcessing(controller, tools);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 3.mp4")));
    QVERIFY(recordedVersions().isEmpty());
}

void TestMainController::failedInitialRunHoldsBackTheUpdate()
{
    server->on("GET", "/zalvo-full/inicial/videos/canci%C3%B3n.mp4", TestResponse::error(404));
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished2")), 20000);
    QTRY_VERIFY(tools.isFinished());
    QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 4.mp4")));
    QVERIFY(recordedVersions().isEmpty());
}

void TestMainController::stalledTransferIsCancelled()
{
    setRecordVersion("20010101");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::stall());
    AppConfig shortStall = config();
    shortStall.stallTimeoutMs = 300;
    MainController controller(shortStall);
    startRecording(controller);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished2")), 20000);
    QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 4.mp4")));
    QVERIFY(!QFile::exists(QStringLiteral("media/videos/clip 3.mp4")));
    QVERIFY(!QFile::exists(QStringLiteral("media/videos/TEMP.TMP")));
    controller.putVersionAmember();
    QVERIFY(recordedVersions().isEmpty());
}

void TestMainController::folderOfPresentFilesCompletes()
{
    // Each present file reports at once; the run must not nest a call per file.
    setRecordVersion("20010101");
    QByteArray list;
    QVERIFY(QDir().mkpath(QStringLiteral("media/videos")));
    for (int i = 0; i < 20000; ++i) {
        const QString name = QStringLiteral("v%1.mp4").arg(i);
        QFile file(QStringLiteral("media/videos/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        list += name.toUtf8() + '\n';
    }
    writeFile(contentDir + QStringLiteral("/zalvo-full/actualizacion/videos/list.txt"), list);

    MainController controller(config());
    startRecording(controller);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished2")), 60000);
    QCOMPARE(requestsTo("GET", "/actualizacion/videos/").size(), 1); // the list only
    controller.putVersionAmember();
    QCOMPARE(recordedVersions(), QStringList({ QStringLiteral("version=20261201") }));
}

void TestMainController::loginResults_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("result");

    QTest::newRow("accepted") << QStringLiteral("demo") << QStringLiteral("demo") << true << 2;
    QTest::newRow("wrong password") << QStringLiteral("demo") << QStringLiteral("x") << true << 5;
    QTest::newRow("unknown user") << QStringLiteral("nadie") << QStringLiteral("x") << true << 6;
    QTest::newRow("offline") << QStringLiteral("demo") << QStringLiteral("demo") << false << 1;
}

void TestMainController::loginResults()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, online);
    QFETCH(int, result);
    setRecordVersion("20261201");
    ping->setBehaviour(online ? StandInPing::Online : StandInPing::Offline);

    MainController controller(config());
    QCOMPARE(controller.login(user, password, true), result);
    QCOMPARE(QFile::exists(QStringLiteral("data/userData.dat")), result == 2);
    if (!online)
        QCOMPARE(server->requestCount(), 0);
}

void TestMainController::savedUserCheck_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QByteArray>("savedPassword"); // empty: no saved user
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("loading");

    QTest::newRow("online, saved") << true << QByteArray("demo") << 2 << true;
    QTest::newRow("online, saved password refused") << true << QByteArray("old") << 5 << true;
    QTest::newRow("online, none saved") << true << QByteArray() << 3 << false;
    QTest::newRow("offline, saved") << false << QByteArray("demo") << 7 << false;
    QTest::newRow("offline, none saved") << false << QByteArray() << 3 << false;
}

void TestMainController::savedUserCheck()
{
    QFETCH(bool, online);
    QFETCH(QByteArray, savedPassword);
    QFETCH(int, result);
    QFETCH(bool, loading);
    setRecordVersion("20261201");
    if (!savedPassword.isEmpty()) {
        MainController writer(config());
        writer.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
        writer.userInfo.insert(QStringLiteral("password"), QString::fromUtf8(savedPassword));
        writer.saveUserFile();
    }
    ping->setBehaviour(online ? StandInPing::Online : StandInPing::Offline);

    MainController controller(config());
    int requestsWhenLoading = -1;
    connect(&controller, &MainController::signalOpenLoading, this,
            [&] { requestsWhenLoading = server->requestCount(); });
    QCOMPARE(controller.getCheckUserLogged(), result);
    QCOMPARE(requestsWhenLoading, loading ? 0 : -1);
    if (result == 2)
        QCOMPARE(controller.getUserName(), QStringLiteral("demo"));
    if (result == 7) {
        QCOMPARE(controller.getUserName(), QString()); // the file is not read offline
        QCOMPARE(server->requestCount(), 0);
    }
}

void TestMainController::loginSavesOnlyWhenAskedAndAfterVersionCheck()
{
    setRecordVersion("20261201");
    bool savedBeforeVersionCheck = true;
    server->setHandler([this, &savedBeforeVersionCheck](const RecordedRequest &request)
                           -> std::optional<TestResponse> {
        if (request.path() == checkAccessPath)
            return TestResponse::json(R"({"ok": true, "user_id": 7})");
        if (request.path() == usersPath) {
            savedBeforeVersionCheck = QFile::exists(QStringLiteral("data/userData.dat"));
            return TestResponse::json(recordAnswer(recordVersion));
        }
        return std::nullopt;
    });

    {
        MainController controller(config());
        QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("pw & #1"), false), 2);
        QVERIFY(!QFile::exists(QStringLiteral("data/userData.dat")));
        QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("pw & #1"), true), 2);
        QVERIFY(QFile::exists(QStringLiteral("data/userData.dat")));
        QVERIFY(!savedBeforeVersionCheck);
    }

    // The next start signs in with what was saved.
    server->clearRequests();
    MainController next(config());
    QCOMPARE(next.getCheckUserLogged(), 2);
    QCOMPARE(next.getUserName(), QStringLiteral("demo"));
    const QList<RecordedRequest> checks = requestsTo("GET", checkAccessPath);
    QCOMPARE(checks.size(), 1);
    QVERIFY(checks.first().query().endsWith("&login=demo&pass=pw%20%26%20%231"));
}

void TestMainController::launcherReportsOneEnd()
{
    // A stand-in player that runs until told to quit, counting its starts.
    QVERIFY(writeStandInScript(QStringLiteral("smplayer/smplayer"),
                               "echo started >> smplayer/runs.log\n"
                               "while [ ! -e smplayer/quit ]; do sleep 0.05; done\nexit 3\n"));

    MainController controller;
    QSignalSpy finished(&controller, &MainController::signalFinishedProcess);
    controller.startProgram();
    QTRY_COMPARE(readFile(QStringLiteral("smplayer/runs.log")), QByteArray("started\n"));
    controller.startProgram();
    writeFile(QStringLiteral("smplayer/quit"), {});
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 3);
    QCOMPARE(readFile(QStringLiteral("smplayer/runs.log")), QByteArray("started\n"));
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
}

void TestMainController::missingPlayerStillReportsAnEnd()
{
    MainController controller;
    QSignalSpy finished(&controller, &MainController::signalFinishedProcess);
    controller.startProgram();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(finished.first().first().toInt() != 0);
}

QTEST_GUILESS_MAIN(TestMainController)
#include "tst_maincontroller.moc"
