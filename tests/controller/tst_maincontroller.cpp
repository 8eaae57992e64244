// The controller end to end below the interface: sign-in, version check, download runs
// against an HTTPS fixture, the real worker on real files, and the player launch.

#include "app/platform.h"
#include "common/standin.h"
#include "common/standinping.h"
#include "common/testfiles.h"
#include "common/testhttpsserver.h"
#include "controller/contentrecord.h"
#include "controller/maincontroller.h"
#include "tools/toolsthread.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>

namespace {

const QByteArray checkAccessPath = "/amember/api/check-access/by-login-pass";
const QByteArray usersPath = "/amember/api/users";
const QByteArray userPath = "/amember/api/users/7";
const QString initialVersion = QStringLiteral("20010101");
#ifdef Q_OS_WIN
const bool onWindows = true;
#else
const bool onWindows = false;
#endif

// The address of a port on loopback where nothing listens.
QString closedPortUrl()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

// The media folder as prepared playlists name it: this installation's, in native separators.
QByteArray mediaFolderEntry()
{
    return QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/media/videos/"))
        .toUtf8();
}

QByteArray recordAnswer(const QByteArray &version)
{
    return version.isEmpty()
        ? QByteArray(R"({"0": {"user_id": 7, "login": "demo"}})")
        : R"({"0": {"user_id": 7, "login": "demo", "version": ")" + version + "\"}}";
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
    void failedListRecordsNoVersion_data();
    void failedListRecordsNoVersion();
    void failedInitialRunHoldsBackTheUpdate();
    void retryCompletesAnIncompleteRun_data();
    void retryCompletesAnIncompleteRun();
    void unreadableRecordStartsNothing_data();
    void unreadableRecordStartsNothing();
    void leftoverStagingIsNotRewrittenTwice();
    void linkedStagingIsNotEmptiedThrough_data();
    void linkedStagingIsNotEmptiedThrough();
    void failedPreparationRecordsNothing();
    void stalledTransferIsCancelled();
    void filesThatDoNotFitSayWhatTheRunNeeds_data();
    void filesThatDoNotFitSayWhatTheRunNeeds();
    void deletedMediaIsFetchedAgain_data();
    void deletedMediaIsFetchedAgain();
    void installationWithoutFileListIsCheckedOnce();
    void storedContentRecordIsRead();
    void progressNeverGoesBack();
    void folderOfPresentFilesCompletes();
    void contentWorkFramesEveryDecision_data();
    void contentWorkFramesEveryDecision();
    void lostConnectionIsReported();
    void unwritableFolderStopsTheRunBeforeAnyRequest_data();
    void unwritableFolderStopsTheRunBeforeAnyRequest();
    void filesNotOnServerAreTold_data();
    void filesNotOnServerAreTold();
    void lastUpdateIsTheLastCompleteRun();
    void signOutForgetsTheUser();
    void loginResults_data();
    void loginResults();
    void savedUserCheck_data();
    void savedUserCheck();
    void loginSavesOnlyWhenAskedAndAfterVersionCheck();
    void launcherReportsOneEnd();
    void playerFailureIsReported_data();
    void playerFailureIsReported();
    void systemPowerShellStartsThePlayer();

private:
    void addPack(const QString &pack, const QString &folder,
                 const QMap<QString, QByteArray> &files);
    void setVersionFile(const QByteArray &content);
    void setRecordVersion(const QByteArray &version);
    void setLocalRecord(const QByteArray &content);
    void setOldLocalRecord(const QByteArray &content);
    void answerEverythingWith503();
    void startRecording(MainController &controller);
    void chainWorker(MainController &controller, ToolsThread &tools);
    void signInAndWaitForProcessing(MainController &controller, ToolsThread &tools);
    void signInAndWaitFor(const QString &event);
    AppConfig installLauncher(bool fails = false);
    QList<RecordedRequest> requestsTo(const QByteArray &method, const QByteArray &pathPart) const;
    QStringList recordedVersions() const;
    AppConfig config() const;

    std::unique_ptr<Sandbox> sandbox;
    std::unique_ptr<TestHttpsServer> server;
    std::unique_ptr<StandInPing> ping;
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
    sandbox = std::make_unique<Sandbox>(QStringLiteral("install"));
    QVERIFY(sandbox->isValid());
    contentDir = sandbox->filePath(QStringLiteral("content"));
    QVERIFY(QDir().mkpath(QStringLiteral("smplayer/Playlists")));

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
    addPack(
        QStringLiteral("inicial"), QStringLiteral("pl_videos"),
        { { QStringLiteral("Demo.m3u"),
            "#EXTM3U\r\n#EXTINF:3,Clip\r\n" + entry + "clip 1.mp4\r\n" + entry + "gone.mp4\r\n" },
          { QStringLiteral("Otra.m3u"), "#EXTM3U\r\n" + entry + "canción.mp4\r\n" } });
    addPack(QStringLiteral("actualizacion"), QStringLiteral("videos"),
            { { QStringLiteral("clip 3.mp4"), QByteArray(5000, 'c') },
              { QStringLiteral("clip 4.mp4"), QByteArray(6000, 'd') } });
    addPack(
        QStringLiteral("actualizacion"), QStringLiteral("pl_videos"),
        { { QStringLiteral("Nuevo.m3u"), entry + "clip 3.mp4\r\n" + entry + "clip 4.mp4\r\n" },
          { QStringLiteral("Demo.m3u"), entry + "clip 1.mp4\r\n" + entry + "clip 3.mp4\r\n" } });
    setVersionFile("20261201\r\n");
    events.clear();
    copiesHandled = 0;
}

void TestMainController::cleanup()
{
    server.reset();
    ping.reset();
    sandbox.reset();
}

AppConfig TestMainController::config() const
{
    AppConfig config = AppConfig::forBases(server->baseUrl(), server->baseUrl(),
                                           QStringLiteral("127.0.0.1"));
    config.replyTimeoutMs = 5000;
    config.probeTimeoutMs = 5000;
    config.retryPausesMs = { 20, 20, 20 }; // failing files are retried, briefly
    config.probeProgram = ping->program();
    return config;
}

void TestMainController::addPack(const QString &pack, const QString &folder,
                                 const QMap<QString, QByteArray> &files)
{
    const QString base = contentDir + QStringLiteral("/zalvo-full/") + pack + QLatin1Char('/')
        + folder + QLatin1Char('/');
    QByteArray list;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(writeFile(base + it.key(), it.value()));
        list += it.key().toUtf8() + '\n';
    }
    QVERIFY(writeFile(base + QStringLiteral("list.txt"), list));
}

void TestMainController::setVersionFile(const QByteArray &content)
{
    QVERIFY(
        writeFile(contentDir + QStringLiteral("/zalvo-full/actualizacion/version.txt"), content));
}

void TestMainController::setRecordVersion(const QByteArray &version)
{
    recordVersion = version;
}

void TestMainController::answerEverythingWith503()
{
    server->setHandler([](const RecordedRequest &) -> std::optional<TestResponse> {
        return TestResponse::error(503);
    });
}

// What this installation holds complete, as an earlier run recorded it (with a list of no
// files, so that nothing of this installation is missing).
void TestMainController::setLocalRecord(const QByteArray &content)
{
    const int version = content.trimmed().toInt();
    if (version > 0 && QByteArray::number(version) + '\n' == content)
        QVERIFY(ContentRecord::write(version, {}));
    else
        setOldLocalRecord(content);
}

// The record alone, as a build from before the file list left it (or a damaged one).
void TestMainController::setOldLocalRecord(const QByteArray &content)
{
    QVERIFY(writeFile(QStringLiteral("data/contentVersion.txt"), content));
}

void TestMainController::startRecording(MainController &controller)
{
    auto log = [this](const QString &name) {
        return [this, name](int value) { events << name + QString::number(value); };
    };
    connect(&controller, &MainController::signalStartDownload, this, log(QStringLiteral("start")));
    connect(&controller, &MainController::signalDownloadVideos, this,
            log(QStringLiteral("videos")));
    connect(&controller, &MainController::signalDownloadPlVideos, this,
            log(QStringLiteral("playlists")));
    connect(&controller, &MainController::signalFinishedDownload, this,
            log(QStringLiteral("finished")));
    connect(&controller, &MainController::signalDownloadProcessValue, this,
            [this](float value) { events << QStringLiteral("progress") + QString::number(value); });
    connect(&controller, &MainController::signalWelcome, this,
            [this] { events << QStringLiteral("welcome"); });
    connect(&controller, &MainController::signalContentComplete, this,
            [this] { events << QStringLiteral("complete"); });
    connect(&controller, &MainController::signalContentIncomplete, this,
            log(QStringLiteral("incomplete")));
    connect(&controller, &MainController::signalCheckFailed, this,
            log(QStringLiteral("checkFailed")));
}

// What the window does between the controller and the worker.
void TestMainController::chainWorker(MainController &controller, ToolsThread &tools)
{
    connect(&controller, &MainController::signalFinishedDownload, &tools, [&tools](int kind) {
        tools.setOperation(kind == 1 ? 1 : 2);
        tools.start();
    });
    connect(&tools, &ToolsThread::signalPreparationFailed, &controller,
            &MainController::notePreparationFailed);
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

// Signs in as the demo user with a controller and worker of their own and waits for event
// and for the worker's end; both are gone afterwards, as after the program's end.
void TestMainController::signInAndWaitFor(const QString &event)
{
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(event), 20000);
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

    // Each folder's end shows as 1 before the next folder starts; the values on the way
    // may be left out, at most ten a second reach the window.
    QStringList steps = events;
    steps.removeAll(QStringLiteral("progress0.5"));
    QCOMPARE(steps.mid(0, 8),
             QStringList({ QStringLiteral("start1"), QStringLiteral("videos1"),
                           QStringLiteral("progress1"), QStringLiteral("start1"),
                           QStringLiteral("playlists1"), QStringLiteral("progress1"),
                           QStringLiteral("start1"), QStringLiteral("finished1") }));
    QCOMPARE(events.mid(events.size() - 2),
             QStringList({ QStringLiteral("finished2"), QStringLiteral("complete") }));
    QCOMPARE(
        recordedVersions(),
        QStringList({ QStringLiteral("version=20010101"), QStringLiteral("version=20261201") }));
    QCOMPARE(readFile(QStringLiteral("data/contentVersion.txt")), QByteArray("20261201\n"));

    const QString videos = contentDir + QStringLiteral("/zalvo-full/inicial/videos/");
    QCOMPARE(readFile(QStringLiteral("media/videos/clip 1.mp4")),
             readFile(videos + QStringLiteral("clip 1.mp4")));
    QCOMPARE(readFile(QStringLiteral("media/videos/canción.mp4")),
             readFile(videos + QStringLiteral("canción.mp4")));
    QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 4.mp4")));
    QVERIFY(!QFile::exists(QStringLiteral("temp")));

    // Prepared for this installation; the update's copy of a playlist wins.
    const QByteArray here = mediaFolderEntry();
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
    QTest::addColumn<QByteArray>("local"); // empty: no record of this installation
    QTest::addColumn<QByteArray>("versionFile"); // empty: none on the server
    QTest::addColumn<QString>("outcome"); // welcome, update, both packs or checkFailed1
    QTest::addColumn<QStringList>("recorded");
    QTest::addColumn<QByteArray>("localAfter"); // after a run; empty: the pack's version

    const QStringList none;
    const QStringList update = { QStringLiteral("version=20261201") };
    QTest::newRow("equal versions")
        << QByteArray("20261201") << QByteArray("20261201\n") << QByteArray("20261201\n")
        << "welcome" << none << QByteArray();
    QTest::newRow("record ahead") << QByteArray("20270101") << QByteArray("20270101\n")
                                  << QByteArray("20261201\n") << "welcome" << none << QByteArray();
    QTest::newRow("newer update") << QByteArray("20010101") << QByteArray("20010101\n")
                                  << QByteArray("20261201") << "update" << update << QByteArray();
    // The record is up to date, this installation is not: a second computer, deleted media.
    QTest::newRow("installation behind the record")
        << QByteArray("20261201") << QByteArray("20010101\n") << QByteArray("20261201\n")
        << "update" << none << QByteArray();
    // A reinstall, or an installation from before the local record: both packs, once.
    QTest::newRow("no local record")
        << QByteArray("20261201") << QByteArray() << QByteArray("20261201\n") << "both packs"
        << none << QByteArray();
    // Once recorded, a version that is no date would hold back every later update.
    QTest::newRow("local record no date")
        << QByteArray("20261201") << QByteArray("2147483647\n") << QByteArray("20261201\n")
        << "both packs" << none << QByteArray();
    QTest::newRow("record of 0: no content yet")
        << QByteArray("0") << QByteArray() << QByteArray("20261201\n") << "both packs"
        << QStringList({ QStringLiteral("version=20010101"), QStringLiteral("version=20261201") })
        << QByteArray();
    QTest::newRow("damaged local record")
        << QByteArray("20261201") << QByteArray("x\n") << QByteArray("20261201\n") << "both packs"
        << none << QByteArray();
    // The record of this installation is never lowered when it holds newer content.
    QTest::newRow("installation ahead of the pack")
        << QByteArray("20010101") << QByteArray("20270101\n") << QByteArray("20261201\n")
        << "update" << update << QByteArray("20270101\n");
    // The record is never lowered to what this installation holds.
    QTest::newRow("record ahead, no local record")
        << QByteArray("20270101") << QByteArray() << QByteArray("20261201\n") << "both packs"
        << none << QByteArray();
    // Nothing could be compared, so nothing is called up to date.
    QTest::newRow("version file not a number")
        << QByteArray("20010101") << QByteArray("20010101\n") << QByteArray("soon\n")
        << "checkFailed1" << none << QByteArray();
    QTest::newRow("no version file") << QByteArray("20010101") << QByteArray("20010101\n")
                                     << QByteArray() << "checkFailed1" << none << QByteArray();
    QTest::newRow("version file past any date")
        << QByteArray("20010101") << QByteArray("20010101\n") << QByteArray("2147483647\n")
        << "checkFailed1" << none << QByteArray();
    QTest::newRow("version file no calendar date")
        << QByteArray("20010101") << QByteArray("20010101\n") << QByteArray("20261301\n")
        << "checkFailed1" << none << QByteArray();
    QTest::newRow("version file before the initial pack")
        << QByteArray("20010101") << QByteArray("20010101\n") << QByteArray("20001231\n")
        << "checkFailed1" << none << QByteArray();
}

void TestMainController::laterStart()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, versionFile);
    QFETCH(QString, outcome);
    QFETCH(QStringList, recorded);
    QFETCH(QByteArray, localAfter);
    setRecordVersion(record);
    if (!local.isEmpty())
        setLocalRecord(local);
    if (versionFile.isEmpty())
        QFile::remove(contentDir + QStringLiteral("/zalvo-full/actualizacion/version.txt"));
    else
        setVersionFile(versionFile);

    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);

    if (outcome == QStringLiteral("welcome") || outcome.startsWith(QStringLiteral("checkFailed"))) {
        QCOMPARE(events, QStringList({ outcome }));
        QVERIFY(requestsTo("GET", "/videos/").isEmpty());
        QVERIFY(recordedVersions().isEmpty());
        QCOMPARE(readFile(QStringLiteral("data/contentVersion.txt")), local);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("complete")), 20000);
    QTRY_VERIFY(tools.isFinished());
    QCOMPARE(recordedVersions(), recorded);
    QCOMPARE(readFile(QStringLiteral("data/contentVersion.txt")),
             localAfter.isEmpty() ? QByteArray("20261201\n") : localAfter);
    QCOMPARE(requestsTo("GET", "/actualizacion/videos/").size(), 3); // list and two files
    if (outcome == QStringLiteral("update")) {
        QVERIFY(requestsTo("GET", "/inicial/").isEmpty());
        QCOMPARE(events.first(), QStringLiteral("start2"));
    } else {
        QCOMPARE(requestsTo("GET", "/inicial/videos/").size(), 3);
        QCOMPARE(events.first(), QStringLiteral("start1"));
    }
}

void TestMainController::failedFileRecordsNoVersionAndIsFetchedNextTime()
{
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::error(404));
    {
        MainController controller(config());
        ToolsThread tools;
        startRecording(controller);
        signInAndWaitForProcessing(controller, tools);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 4.mp4")));
        QVERIFY(!QFile::exists(QStringLiteral("media/videos/clip 3.mp4")));
        QVERIFY(recordedVersions().isEmpty());
        QCOMPARE(events.last(), QStringLiteral("incomplete1"));
        QCOMPARE(readFile(QStringLiteral("data/contentVersion.txt")), QByteArray("20010101\n"));
    }

    // The next start repeats the run and fetches only what is missing.
    const QString clip3 = contentDir
        + QStringLiteral("/zalvo-full/actualizacion/videos/clip 3.mp4");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::file(clip3));
    server->clearRequests();
    MainController controller(config());
    ToolsThread tools;
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_COMPARE_WITH_TIMEOUT(recordedVersions(),
                              QStringList({ QStringLiteral("version=20261201") }), 20000);
    const QList<RecordedRequest> videos = requestsTo("GET", "/actualizacion/videos/");
    QCOMPARE(videos.size(), 2);
    QCOMPARE(videos.last().path(), QByteArray("/zalvo-full/actualizacion/videos/clip%203.mp4"));
    QCOMPARE(readFile(QStringLiteral("media/videos/clip 3.mp4")), readFile(clip3));
    QTRY_VERIFY(tools.isFinished());
}

void TestMainController::failedListRecordsNoVersion_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::newRow("500") << TestResponse::error(500);
    // A redirect's page is no list: the folder did not arrive.
    QTest::newRow("302") << TestResponse::redirect("https://127.0.0.1:1/list.txt");
}

void TestMainController::failedListRecordsNoVersion()
{
    QFETCH(TestResponse, response);
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    server->on("GET", "/zalvo-full/actualizacion/pl_videos/list.txt", response);
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    signInAndWaitForProcessing(controller, tools);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 3.mp4")));
    QVERIFY(recordedVersions().isEmpty());
    // Nobody knows how many files that list held: no count, never one too low.
    QCOMPARE(events.last(), QStringLiteral("incomplete-1"));
}

void TestMainController::failedInitialRunHoldsBackTheUpdate()
{
    server->on("GET", "/zalvo-full/inicial/videos/canci%C3%B3n.mp4", TestResponse::error(404));
    signInAndWaitFor(QStringLiteral("incomplete1"));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(QFile::exists(QStringLiteral("media/videos/clip 4.mp4")));
    QVERIFY(recordedVersions().isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("data/contentVersion.txt")));
}

// What "Reintentar" does: decide again from the record and the server, so an unfinished
// initial pack is fetched again rather than skipped.
void TestMainController::retryCompletesAnIncompleteRun_data()
{
    QTest::addColumn<QByteArray>("failingPath");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("recorded");
    QTest::newRow("update file") << QByteArray("/zalvo-full/actualizacion/videos/clip%203.mp4")
                                 << QByteArray("20010101")
                                 << QStringList({ QStringLiteral("version=20261201") });
    QTest::newRow("initial file") << QByteArray("/zalvo-full/inicial/videos/canci%C3%B3n.mp4")
                                  << QByteArray()
                                  << QStringList({ QStringLiteral("version=20010101"),
                                                   QStringLiteral("version=20261201") });
}

void TestMainController::retryCompletesAnIncompleteRun()
{
    QFETCH(QByteArray, failingPath);
    QFETCH(QByteArray, record);
    QFETCH(QStringList, recorded);
    setRecordVersion(record);
    if (!record.isEmpty())
        setLocalRecord(record + '\n');
    server->on("GET", failingPath, TestResponse::error(503));

    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("incomplete1")), 20000);
    QTRY_VERIFY(tools.isFinished());
    QVERIFY(recordedVersions().isEmpty());

    // The failing file is served again.
    server->on("GET", failingPath,
               TestResponse::file(contentDir + QUrl::fromPercentEncoding(failingPath)));
    server->clearRequests();
    events.clear();
    controller.retryContent();
    controller.retryContent(); // a press while the run goes on is ignored
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("complete")), 20000);
    QTRY_VERIFY(tools.isFinished());
    QCOMPARE(requestsTo("GET", "/amember/api/users").size(), 1);
    QCOMPARE(requestsTo("GET", failingPath).size(), 1);
    QCOMPARE(recordedVersions(), recorded);
    QCOMPARE(readFile(QStringLiteral("data/contentVersion.txt")), QByteArray("20261201\n"));
}

void TestMainController::unreadableRecordStartsNothing_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QString>("failure"); // checkFailed2: no answer; checkFailed3: unreadable
    QTest::newRow("500") << TestResponse::error(500) << "checkFailed2";
    QTest::newRow("not the record's shape")
        << TestResponse::json(R"({"error": true})") << "checkFailed3";
    QTest::newRow("version out of range")
        << TestResponse::json(R"({"0": {"user_id": 7, "version": 99999999999}})") << "checkFailed3";
    QTest::newRow("version past any date")
        << TestResponse::json(R"({"0": {"user_id": 7, "version": 2147483647}})") << "checkFailed3";
}

// Taken for a new user, an unreadable record used to start the initial run and then write
// 20010101 over the real version.
void TestMainController::unreadableRecordStartsNothing()
{
    QFETCH(TestResponse, answer);
    QFETCH(QString, failure);
    setRecordVersion("20261201");
    server->setHandler([answer](const RecordedRequest &request) -> std::optional<TestResponse> {
        if (request.path() == checkAccessPath)
            return TestResponse::json(R"({"ok": true, "user_id": 7})");
        if (request.path() == usersPath)
            return answer;
        return std::nullopt;
    });
    MainController controller(config());
    startRecording(controller);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QCOMPARE(events, QStringList({ failure }));
    QVERIFY(requestsTo("GET", "/zalvo-full/").isEmpty());
    controller.putVersionAmemberI(); // even if asked, nothing is written over the record
    QVERIFY(requestsTo("PUT", usersPath).isEmpty());
}

// A run cut short during preparation leaves rewritten playlists in the staging folder;
// rewriting them again would drop every entry and replace the player's copies.
void TestMainController::leftoverStagingIsNotRewrittenTwice()
{
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    const QByteArray here = mediaFolderEntry();
    QVERIFY(writeFile(QStringLiteral("temp/pl_videos/Demo.m3u"), here + "clip 1.mp4\r\n"));
    QVERIFY(writeFile(QStringLiteral("temp/pl_videos/Demo.m3u.new"), here + "clip 1.mp4\r\n"));
    QVERIFY(writeFile(QStringLiteral("media/videos/clip 1.mp4"), "a"));

    MainController controller(config());
    ToolsThread tools;
    signInAndWaitForProcessing(controller, tools);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(readFile(QStringLiteral("smplayer/Playlists/Demo.m3u")),
             here + "clip 1.mp4\r\n" + here + "clip 3.mp4\r\n");
    QCOMPARE(recordedVersions(), QStringList({ QStringLiteral("version=20261201") }));
}

void TestMainController::linkedStagingIsNotEmptiedThrough_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("temp") << QStringLiteral("temp");
    QTest::newRow("temp/pl_videos") << QStringLiteral("temp/pl_videos");
    QTest::newRow("inside pl_videos") << QStringLiteral("temp/pl_videos/linked");
}

// A link where the staging folder is emptied goes itself; the user's folder behind it stays
// as it was, and the run is staged in a real folder.
void TestMainController::linkedStagingIsNotEmptiedThrough()
{
    QFETCH(QString, link);
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    QVERIFY(writeFile(QStringLiteral("media/videos/clip 1.mp4"), "a"));
    QVERIFY(writeFile(sandbox->filePath(QStringLiteral("mine/precious.doc")), "precious"));
    QVERIFY(QDir().mkpath(QFileInfo(link).path()));
    const QString noLink = makeSymbolicLink(sandbox->filePath(QStringLiteral("mine")), link);
    if (!noLink.isEmpty() && onWindows)
        QSKIP(qPrintable(noLink));
    QVERIFY2(noLink.isEmpty(), qPrintable(noLink));

    MainController controller(config());
    ToolsThread tools;
    signInAndWaitForProcessing(controller, tools);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(QDir(sandbox->filePath(QStringLiteral("mine")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList { QStringLiteral("precious.doc") });
    QCOMPARE(readFile(sandbox->filePath(QStringLiteral("mine/precious.doc"))),
             QByteArray("precious"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("temp")));
    const QByteArray here = mediaFolderEntry();
    QCOMPARE(readFile(QStringLiteral("smplayer/Playlists/Nuevo.m3u")),
             here + "clip 3.mp4\r\n" + here + "clip 4.mp4\r\n");
    QCOMPARE(recordedVersions(), QStringList({ QStringLiteral("version=20261201") }));
}

void TestMainController::failedPreparationRecordsNothing()
{
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    // With a file where the player's folder belongs no playlist can be placed.
    QVERIFY(QDir(QStringLiteral("smplayer")).removeRecursively());
    QVERIFY(writeFile(QStringLiteral("smplayer/Playlists"), "not a folder"));

    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    signInAndWaitForProcessing(controller, tools);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(events.last(), QStringLiteral("incomplete0"));
    QVERIFY(recordedVersions().isEmpty());
    QCOMPARE(readFile(QStringLiteral("data/contentVersion.txt")), QByteArray("20010101\n"));
}

void TestMainController::stalledTransferIsCancelled()
{
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::stall());
    AppConfig shortStall = config();
    // Long enough for a TLS handshake with the in-process server on a busy machine.
    shortStall.lowSpeedWindowMs = 1000;
    shortStall.retryPausesMs = { 50 };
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

void TestMainController::filesThatDoNotFitSayWhatTheRunNeeds_data()
{
    QTest::addColumn<QByteArrayList>("hugePaths");
    QTest::addColumn<bool>("listFails"); // the playlists' list does not arrive
    QTest::addColumn<QString>("incomplete");

    const QByteArray clip3 = "/zalvo-full/actualizacion/videos/clip%203.mp4";
    const QByteArray clip4 = "/zalvo-full/actualizacion/videos/clip%204.mp4";
    QTest::newRow("one file") << QByteArrayList { clip3 } << false << "incomplete1";
    // The two together, not the larger one's share alone, round after round.
    QTest::newRow("two files") << QByteArrayList { clip3, clip4 } << false << "incomplete2";
    // What that list's files need is not known: the figure is a floor.
    QTest::newRow("and a list missing") << QByteArrayList { clip3 } << true << "incomplete-1";
}

void TestMainController::filesThatDoNotFitSayWhatTheRunNeeds()
{
    QFETCH(QByteArrayList, hugePaths);
    QFETCH(bool, listFails);
    QFETCH(QString, incomplete);
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    // Far more than any test machine has free: stopped before its body is written.
    constexpr qint64 announced = qint64(1) << 48;
    TestResponse huge = TestResponse::ok(QByteArray(1000, 'x'));
    huge.contentLength = announced;
    for (const QByteArray &path : qAsConst(hugePaths))
        server->on("GET", path, huge);
    if (listFails)
        server->on("GET", "/zalvo-full/actualizacion/pl_videos/list.txt", TestResponse::error(500));
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    QSignalSpy spaceShort(&controller, &MainController::signalDiskSpaceShort);
    signInAndWaitForProcessing(controller, tools);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(events.last(), incomplete);
    QCOMPARE(spaceShort.count(), 1);

    // Every file that did not fit, with one margin beside them, less what is free.
    constexpr qint64 megabyte = 1024 * 1024;
    const qint64 free = Platform::freeBytes(QStringLiteral("media/videos"));
    QVERIFY(free >= 0);
    const qint64 needed = announced * hugePaths.size() + config().diskSpaceMarginBytes - free;
    QVERIFY(qAbs(spaceShort.first().at(0).toLongLong() - needed / megabyte) < 64);
    QCOMPARE(spaceShort.first().at(1).toBool(), listFails);
    QVERIFY(!QFile::exists(QStringLiteral("media/videos/clip 3.mp4")));
    QVERIFY(recordedVersions().isEmpty());
}

// What the record lists must still be there: deleted or cut media is fetched again (both
// packs run, only what is missing is fetched), never greeted as up to date.
void TestMainController::deletedMediaIsFetchedAgain_data()
{
    QTest::addColumn<QString>("damage"); // "deleted" or "shorter"
    QTest::newRow("deleted") << "deleted";
    QTest::newRow("shorter") << "shorter";
}

void TestMainController::deletedMediaIsFetchedAgain()
{
    QFETCH(QString, damage);
    signInAndWaitFor(QStringLiteral("complete"));
    QVERIFY(!QTest::currentTestFailed());
    const ContentRecord::Record record = ContentRecord::read();
    QVERIFY(record.hasFiles);
    QVERIFY(record.completed.isValid());
    QCOMPARE(int(record.files.size()), 7); // four videos, three playlists

    if (damage == QStringLiteral("deleted"))
        QVERIFY(QFile::remove(QStringLiteral("media/videos/clip 1.mp4")));
    else
        QVERIFY(writeFile(QStringLiteral("media/videos/clip 1.mp4"), "a"));
    QVERIFY(QFile::remove(QStringLiteral("smplayer/Playlists/Nuevo.m3u")));
    server->clearRequests();
    events.clear();
    signInAndWaitFor(QStringLiteral("complete"));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(!events.contains(QStringLiteral("welcome")));
    QCOMPARE(requestsTo("GET", "/inicial/videos/").size(), 2); // the list and clip 1
    QCOMPARE(readFile(QStringLiteral("media/videos/clip 1.mp4")), QByteArray(70000, 'a'));
    QVERIFY(QFile::exists(QStringLiteral("smplayer/Playlists/Nuevo.m3u")));
    QCOMPARE(requestsTo("GET", "/actualizacion/videos/").size(), 1); // the list only
    QCOMPARE(ContentRecord::heldVersion(), 20261201);
}

// An installation from before the file list: its files are checked by one run of both packs
// that fetches only what is missing; then the list is written and the next start welcomes.
void TestMainController::installationWithoutFileListIsCheckedOnce()
{
    setRecordVersion("20261201");
    setOldLocalRecord("20261201\n");
    QVERIFY(writeFile(QStringLiteral("media/videos/clip 1.mp4"), QByteArray(70000, 'a')));
    signInAndWaitFor(QStringLiteral("complete"));
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(requestsTo("GET", "/inicial/videos/").size(), 2); // the list and canción
    QVERIFY(recordedVersions().isEmpty()); // the membership record is never lowered
    QCOMPARE(ContentRecord::heldVersion(), 20261201);

    server->clearRequests();
    events.clear();
    MainController controller(config());
    startRecording(controller);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QCOMPARE(events, QStringList({ QStringLiteral("welcome") }));
    QVERIFY(requestsTo("GET", "/zalvo-full/").size() == 1); // version.txt
}

// Files done plus the shares of the files in flight: a large file moves the ring, and the
// ring never runs back within a folder.
void TestMainController::progressNeverGoesBack()
{
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    const QString big = contentDir + QStringLiteral("/zalvo-full/actualizacion/videos/clip 3.mp4");
    QVERIFY(writeFile(big, QByteArray(3 * 1024 * 1024, 'c')));
    TestResponse slow = TestResponse::file(big);
    slow.chunkSize = 128 * 1024;
    slow.chunkDelayMs = 40;
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", slow);

    MainController controller(config());
    QList<float> fractions;
    QList<float> videoFractions; // those of the first folder, the videos
    int statuses = 0;
    connect(&controller, &MainController::signalStartDownload, this, [&] {
        if (videoFractions.isEmpty())
            videoFractions = fractions;
        fractions.clear();
    });
    connect(&controller, &MainController::signalDownloadFraction, this,
            [&](float value) { fractions << value; });
    connect(&controller, &MainController::signalDownloadStatus, this,
            [&](int done, int total, double megabytes) {
                QVERIFY(done >= 0 && done <= total && megabytes >= 0);
                ++statuses;
            });
    startRecording(controller);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished2")), 20000);

    QVERIFY2(videoFractions.size() >= 3, qPrintable(QString::number(videoFractions.size())));
    QVERIFY(std::is_sorted(videoFractions.cbegin(), videoFractions.cend()));
    // Some values fall strictly inside a file: the ring moved while it was in flight.
    QVERIFY(std::any_of(videoFractions.cbegin(), videoFractions.cend(),
                        [](float value) { return value > 0.0f && value < 0.5f; })
            || std::any_of(videoFractions.cbegin(), videoFractions.cend(),
                           [](float value) { return value > 0.5f && value < 1.0f; }));
    QVERIFY(statuses > 0);
}

void TestMainController::folderOfPresentFilesCompletes()
{
    // Each present file reports at once; the run must not nest a call per file.
    if (runningUnderWine())
        QSKIP("Wine looks each name up in a folder of 20000 names one by one, regardless of "
              "case: the run takes about four minutes there");
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    QByteArray list;
    QVERIFY(QDir().mkpath(QStringLiteral("media/videos")));
    for (int i = 0; i < 20000; ++i) {
        const QString name = QStringLiteral("v%1.mp4").arg(i);
        QFile file(QStringLiteral("media/videos/") + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        list += name.toUtf8() + '\n';
    }
    QVERIFY(
        writeFile(contentDir + QStringLiteral("/zalvo-full/actualizacion/videos/list.txt"), list));

    MainController controller(config());
    startRecording(controller);
    // The window is told at most ten times a second, not once a file.
    int fractions = 0;
    QElapsedTimer clock;
    connect(&controller, &MainController::signalDownloadVideos, this, [&] { clock.start(); });
    connect(&controller, &MainController::signalDownloadFraction, this, [&] { ++fractions; });
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished2")), 60000);
    QVERIFY2(fractions <= 3 + clock.elapsed() / 100,
             qPrintable(QStringLiteral("%1 values in %2 ms").arg(fractions).arg(clock.elapsed())));
    QCOMPARE(requestsTo("GET", "/actualizacion/videos/").size(), 1); // the list only
    controller.putVersionAmember();
    QCOMPARE(recordedVersions(), QStringList({ QStringLiteral("version=20261201") }));
}

// The record as this version writes it: every later build must still read it.
void TestMainController::storedContentRecordIsRead()
{
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QVERIFY(QFile::copy(QFINDTESTDATA("data/contentVersion-1.52.4.txt"),
                        QStringLiteral("data/contentVersion.txt")));
    QVERIFY(QFile::copy(QFINDTESTDATA("data/contentFiles-1.52.4.txt"),
                        QStringLiteral("data/contentFiles.txt")));
    const ContentRecord::Record record = ContentRecord::read();
    QCOMPARE(record.version, 20261201);
    QVERIFY(record.hasFiles);
    QCOMPARE(record.completed, QDateTime(QDate(2026, 12, 13), QTime(15, 20), Qt::UTC));
    QCOMPARE(int(record.files.size()), 3);
    QCOMPARE(record.files.at(1).path, QStringLiteral("./media/videos/canción.mp4").toUtf8());
    QCOMPARE(record.files.at(1).size, 1000);

    QCOMPARE(ContentRecord::heldVersion(), 0); // nothing of it is here yet
    QVERIFY(writeFile(QStringLiteral("media/videos/clip 1.mp4"), QByteArray(70000, 'a')));
    QVERIFY(writeFile(QStringLiteral("media/videos/canción.mp4"), QByteArray(1000, 'b')));
    QVERIFY(writeFile(QStringLiteral("smplayer/Playlists/Demo.m3u"), QByteArray(50, 'c')));
    QCOMPARE(ContentRecord::heldVersion(), 20261201);
}

void TestMainController::contentWorkFramesEveryDecision_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("versionFile");
    QTest::addColumn<QByteArray>("failingPath"); // answered 503; empty: none
    QTest::addColumn<QString>("outcome");

    QTest::newRow("up to date") << QByteArray("20261201") << QByteArray("20261201\n")
                                << QByteArray() << "welcome";
    QTest::newRow("no version file")
        << QByteArray("20010101") << QByteArray() << QByteArray() << "checkFailed1";
    QTest::newRow("update") << QByteArray("20010101") << QByteArray("20261201\n") << QByteArray()
                            << "complete";
    QTest::newRow("both packs") << QByteArray() << QByteArray("20261201\n") << QByteArray()
                                << "complete";
    QTest::newRow("incomplete update")
        << QByteArray("20010101") << QByteArray("20261201\n")
        << QByteArray("/zalvo-full/actualizacion/videos/clip%203.mp4") << "incomplete1";
}

// The window is told when content work starts and ends instead of guessing it: once each,
// the start before anything else of the decision, the end just before its outcome.
void TestMainController::contentWorkFramesEveryDecision()
{
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, versionFile);
    QFETCH(QByteArray, failingPath);
    QFETCH(QString, outcome);
    setRecordVersion(record);
    if (!record.isEmpty())
        setLocalRecord(record + '\n');
    if (versionFile.isEmpty())
        QFile::remove(contentDir + QStringLiteral("/zalvo-full/actualizacion/version.txt"));
    else
        setVersionFile(versionFile);
    if (!failingPath.isEmpty())
        server->on("GET", failingPath, TestResponse::error(503));

    MainController controller(config());
    ToolsThread tools;
    connect(&controller, &MainController::signalContentWork, this,
            [this](int value) { events << QStringLiteral("work") + QString::number(value); });
    startRecording(controller);
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(outcome), 20000);
    QTRY_VERIFY(!tools.isRunning());

    QCOMPARE(events.first(), QStringLiteral("work1"));
    QCOMPARE(events.count(QStringLiteral("work1")), 1);
    QCOMPARE(events.count(QStringLiteral("work0")), 1);
    QCOMPARE(events.mid(events.size() - 2), QStringList({ QStringLiteral("work0"), outcome }));

    // A retry is content work of its own; its outcome follows the end the same way.
    events.clear();
    controller.retryContent();
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("work0")), 20000);
    QTRY_VERIFY(!tools.isRunning());
    QCOMPARE(events.first(), QStringLiteral("work1"));
    QCOMPARE(events.count(QStringLiteral("work0")), 1);
    QCOMPARE(events.at(events.size() - 2), QStringLiteral("work0"));
}

// While the transfers wait out a pause before a retry the window says so, counting down,
// and is told when the wait is over.
void TestMainController::lostConnectionIsReported()
{
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::error(503));
    AppConfig pausing = config();
    pausing.retryPausesMs = { 2500 };
    MainController controller(pausing);
    startRecording(controller);
    QList<int> waits;
    connect(&controller, &MainController::signalConnectionWait, this,
            [&waits](int value) { waits << value; });
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finished2")), 20000);

    QVERIFY2(waits.size() >= 2, qPrintable(QString::number(waits.size())));
    QCOMPARE(waits.first(), 3); // 2.5 s, in whole seconds up
    QCOMPARE(waits.last(), 0);
    QVERIFY(std::is_sorted(waits.crbegin(), waits.crend()));
    QCOMPARE(waits.count(0), 1);
}

void TestMainController::unwritableFolderStopsTheRunBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("folder"); // where a file stands, so that nothing goes in
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("media") << QStringLiteral("media") << QByteArray("20010101")
                           << QStringLiteral("media");
    QTest::newRow("staging") << QStringLiteral("temp") << QByteArray("20010101")
                             << QStringLiteral("temp");
    // Nothing to fetch, nothing to write: the user is not troubled.
    QTest::newRow("up to date") << QStringLiteral("media") << QByteArray("20261201")
                                << QStringLiteral("welcome");
}

// An installation the user may not write to (under Program Files, or a read-only share)
// fails at its first folder, named as the system writes it; no file is requested, since
// every one of them would fail.
void TestMainController::unwritableFolderStopsTheRunBeforeAnyRequest()
{
    QFETCH(QString, folder);
    QFETCH(QByteArray, version);
    QFETCH(QString, outcome);
    setRecordVersion(version);
    setLocalRecord(version + '\n');
    QVERIFY(writeFile(folder, "not a folder"));
    MainController controller(config());
    startRecording(controller);
    connect(&controller, &MainController::signalFolderNotWritable, this,
            [this](const QString &shown) { events << shown; });
    QSignalSpy work(&controller, &MainController::signalContentWork);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_COMPARE(work.count(), 2);
    const QString expected = outcome == QStringLiteral("welcome")
        ? outcome
        : QDir::toNativeSeparators(QDir::current().absoluteFilePath(outcome));
    QCOMPARE(events, QStringList { expected });
    QVERIFY(requestsTo("GET", "/videos/").isEmpty());
    QVERIFY(recordedVersions().isEmpty());
}

void TestMainController::filesNotOnServerAreTold_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("told");
    QTest::newRow("404") << 404
                         << QStringList(
                                { QStringLiteral("notOnServer1"), QStringLiteral("incomplete1") });
    QTest::newRow("410") << 410
                         << QStringList(
                                { QStringLiteral("notOnServer1"), QStringLiteral("incomplete1") });
    // The server may have it next time: a retry can help.
    QTest::newRow("503") << 503 << QStringList({ QStringLiteral("incomplete1") });
}

void TestMainController::filesNotOnServerAreTold()
{
    QFETCH(int, status);
    QFETCH(QStringList, told);
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    server->on("GET", "/zalvo-full/actualizacion/videos/clip%203.mp4", TestResponse::error(status));
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    connect(&controller, &MainController::signalFilesNotOnServer, this, [this](int value) {
        events << QStringLiteral("notOnServer") + QString::number(value);
    });
    chainWorker(controller, tools);
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("incomplete1")), 20000);
    QTRY_VERIFY(tools.isFinished());
    QCOMPARE(events.mid(events.size() - told.size()), told);
}

void TestMainController::lastUpdateIsTheLastCompleteRun()
{
    {
        MainController controller(config());
        QCOMPARE(controller.getLastUpdate(), QString()); // no record of this installation
    }
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QVERIFY(QFile::copy(QFINDTESTDATA("data/contentVersion-1.52.4.txt"),
                        QStringLiteral("data/contentVersion.txt")));
    QVERIFY(QFile::copy(QFINDTESTDATA("data/contentFiles-1.52.4.txt"),
                        QStringLiteral("data/contentFiles.txt")));
    {
        MainController controller(config());
        QCOMPARE(controller.getLastUpdate(),
                 QDateTime(QDate(2026, 12, 13), QTime(15, 20), Qt::UTC)
                     .toLocalTime()
                     .toString(QStringLiteral("dd/MM/yyyy")));
    }

    // A record from before the date was kept has none; a run that arrives whole makes it
    // today.
    setRecordVersion("20010101");
    setOldLocalRecord("20010101\n");
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);
    QCOMPARE(controller.getLastUpdate(), QString());
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("complete")), 20000);
    QTRY_VERIFY(tools.isFinished());
    QCOMPARE(controller.getLastUpdate(),
             QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
}

void TestMainController::signOutForgetsTheUser()
{
    setRecordVersion("20010101");
    setLocalRecord("20010101\n");
    MainController controller(config());
    ToolsThread tools;
    startRecording(controller);
    chainWorker(controller, tools);
    // Not while a run is open: the user stays.
    QList<bool> refused;
    connect(&controller, &MainController::signalDownloadVideos, this,
            [&] { refused << controller.signOut(); });
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), true), 2);
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("complete")), 20000);
    QTRY_VERIFY(tools.isFinished());
    QCOMPARE(refused, QList<bool>({ false }));
    QVERIFY(QFile::exists(QStringLiteral("data/userData.dat")));
    QCOMPARE(controller.getUserName(), QStringLiteral("demo"));

    QVERIFY(controller.signOut());
    QVERIFY(!QFile::exists(QStringLiteral("data/userData.dat")));
    QCOMPARE(controller.getUserName(), QString());
    QCOMPARE(controller.getCheckUserLogged(), 3);
    server->clearRequests();
    controller.retryContent(); // nobody is signed in: nothing to check
    QVERIFY(server->requests().isEmpty());

    // Another user signs in afterwards.
    QCOMPARE(controller.login(QStringLiteral("demo"), QStringLiteral("demo"), false), 2);
    QCOMPARE(controller.getUserName(), QString()); // not remembered this time
}

void TestMainController::loginResults_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("online"); // what the probe says
    QTest::addColumn<QString>("service"); // "up", "down" (nothing listens) or "503"
    QTest::addColumn<int>("result");

    const QString demo = QStringLiteral("demo");
    QTest::newRow("accepted") << demo << demo << true << "up" << 2;
    QTest::newRow("wrong password") << demo << QStringLiteral("x") << true << "up" << 5;
    QTest::newRow("unknown user") << QStringLiteral("nadie") << QStringLiteral("x") << true << "up"
                                  << 6;
    // Networks that block ping are online all the same.
    QTest::newRow("probe fails, service answers") << demo << demo << false << "up" << 2;
    QTest::newRow("offline") << demo << demo << false << "down" << 1;
    QTest::newRow("service unavailable") << demo << demo << true << "503" << 8;
}

void TestMainController::loginResults()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, online);
    QFETCH(QString, service);
    QFETCH(int, result);
    setRecordVersion("20261201");
    setLocalRecord("20261201\n");
    ping->setBehaviour(online ? StandInPing::Online : StandInPing::Offline);
    if (service == QStringLiteral("503"))
        answerEverythingWith503();

    AppConfig settings = config();
    if (service == QStringLiteral("down"))
        settings = AppConfig::forBases(closedPortUrl(), server->baseUrl(),
                                       QStringLiteral("127.0.0.1"));
    settings.probeProgram = ping->program();
    MainController controller(settings);
    QCOMPARE(controller.login(user, password, true), result);
    QCOMPARE(QFile::exists(QStringLiteral("data/userData.dat")), result == 2);
}

void TestMainController::savedUserCheck_data()
{
    QTest::addColumn<bool>("online"); // what the probe says
    QTest::addColumn<QString>("service"); // "up", "down" (nothing listens) or "503"
    QTest::addColumn<QByteArray>("savedPassword"); // empty: no saved user
    QTest::addColumn<int>("result");

    QTest::newRow("saved") << true << "up" << QByteArray("demo") << 2;
    QTest::newRow("saved password refused") << true << "up" << QByteArray("old") << 5;
    QTest::newRow("none saved") << true << "up" << QByteArray() << 3;
    QTest::newRow("probe fails, service answers") << false << "up" << QByteArray("demo") << 2;
    QTest::newRow("offline, saved") << false << "down" << QByteArray("demo") << 7;
    QTest::newRow("offline, none saved") << false << "down" << QByteArray() << 3;
    // The network is up, the service is not: the player stays usable.
    QTest::newRow("service answers 503") << true << "503" << QByteArray("demo") << 8;
    QTest::newRow("service does not listen") << true << "down" << QByteArray("demo") << 8;
}

void TestMainController::savedUserCheck()
{
    QFETCH(bool, online);
    QFETCH(QString, service);
    QFETCH(QByteArray, savedPassword);
    QFETCH(int, result);
    setRecordVersion("20261201");
    setLocalRecord("20261201\n");
    if (!savedPassword.isEmpty()) {
        MainController writer(config());
        writer.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
        writer.userInfo.insert(QStringLiteral("password"), QString::fromUtf8(savedPassword));
        writer.saveUserFile();
    }
    ping->setBehaviour(online ? StandInPing::Online : StandInPing::Offline);
    if (service == QStringLiteral("503"))
        answerEverythingWith503();
    AppConfig settings = config();
    if (service == QStringLiteral("down"))
        settings = AppConfig::forBases(closedPortUrl(), server->baseUrl(),
                                       QStringLiteral("127.0.0.1"));
    settings.probeProgram = ping->program();

    MainController controller(settings);
    int requestsWhenLoading = -1;
    connect(&controller, &MainController::signalOpenLoading, this,
            [&] { requestsWhenLoading = server->requestCount(); });
    QCOMPARE(controller.getCheckUserLogged(), result);
    // The loading pop-up opens before any request whenever a saved user is tried.
    QCOMPARE(requestsWhenLoading, savedPassword.isEmpty() ? -1 : 0);
    if (!savedPassword.isEmpty())
        QCOMPARE(controller.getUserName(), QStringLiteral("demo"));
    if (result == 7 || result == 8)
        QVERIFY(requestsTo("GET", usersPath).isEmpty());
}

void TestMainController::loginSavesOnlyWhenAskedAndAfterVersionCheck()
{
    setRecordVersion("20261201");
    setLocalRecord("20261201\n");
    bool savedBeforeVersionCheck = true;
    server->setHandler([this, &savedBeforeVersionCheck](
                           const RecordedRequest &request) -> std::optional<TestResponse> {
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

// On Windows the player is started through PowerShell's Start-Process, which waits for it
// and ends with 0 whatever the player's own exit code; elsewhere the player is started
// directly and its code comes through.
const bool launcherHidesPlayerCode = onWindows;

// On Windows a stand-in PowerShell, named to the controller in place of System32's: it
// records its arguments and working directory, then starts the player as Start-Process
// does, or fails. Nothing elsewhere. Returns the configuration that names it.
AppConfig TestMainController::installLauncher(bool fails)
{
    AppConfig config = AppConfig::compiled();
    if (!launcherHidesPlayerCode)
        return config;
    StandIn powerShell;
    powerShell.recordArguments(QStringLiteral("launcher.log"))
        .recordDirectory(QStringLiteral("launcher.log"));
    if (fails)
        powerShell.exit(1);
    else
        powerShell.startProcess();
    const QString program = QDir::current().absoluteFilePath(QStringLiteral("Powershell.exe"));
    if (!powerShell.install(program))
        QTest::qFail("the stand-in PowerShell could not be installed", __FILE__, __LINE__);
    config.launcherProgram = program;
    return config;
}

void TestMainController::launcherReportsOneEnd()
{
    // A stand-in player that runs until told to quit, counting its starts.
    QVERIFY(StandIn()
                .recordDirectory(QStringLiteral("smplayer/runs.log"))
                .waitFor(QStringLiteral("smplayer/quit"))
                .exit(3)
                .install(Platform::playerPath()));
    MainController controller(installLauncher());
    QSignalSpy finished(&controller, &MainController::signalFinishedProcess);
    controller.startProgram();
    // Started in the installation folder, where its relative path holds.
    const QByteArray started = QDir::toNativeSeparators(QDir::currentPath()).toUtf8() + '\n';
    QTRY_COMPARE(readFile(QStringLiteral("smplayer/runs.log")), started);
    controller.startProgram();
    QVERIFY(writeFile(QStringLiteral("smplayer/quit"), {}));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), launcherHidesPlayerCode ? 0 : 3);
    QCOMPARE(readFile(QStringLiteral("smplayer/runs.log")), started);
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    if (launcherHidesPlayerCode) {
        QCOMPARE(readFile(QStringLiteral("launcher.log")),
                 "-Command Start-Process ./smplayer/smplayer.exe -Wait -Verb RunAs\n" + started);
    }
}

// Every launch ends with signalFinishedProcess, so the launcher comes back; a player that
// could not be used says why first.
void TestMainController::playerFailureIsReported_data()
{
    QTest::addColumn<QString>("player"); // a stand-in's end, "text" or "missing"
    QTest::addColumn<bool>("launcherFails"); // PowerShell itself ends with 1 (Windows)
    QTest::addColumn<int>("failure"); // 0: none

    const int playerError = launcherHidesPlayerCode ? 0 : 3;
    QTest::newRow("missing") << QStringLiteral("missing") << false << 1;
    // A file that is no program: not executable here, no valid image on Windows.
    QTest::newRow("not a program") << QStringLiteral("text") << false << 2;
    QTest::newRow("ends with an error") << QStringLiteral("exit 3") << false << playerError;
    QTest::newRow("crashes") << QStringLiteral("crash") << false << playerError;
    QTest::newRow("ends normally") << QStringLiteral("exit 0") << false << 0;
    // Start-Process fails, for instance when the user refuses the elevation.
    if (launcherHidesPlayerCode)
        QTest::newRow("launcher fails") << QStringLiteral("exit 0") << true << 2;
}

void TestMainController::playerFailureIsReported()
{
    QFETCH(QString, player);
    QFETCH(bool, launcherFails);
    QFETCH(int, failure);
    const QString path = Platform::playerPath();
    if (player == QLatin1String("text")) {
        QVERIFY(writeFile(path, "exit 0\n"));
    } else if (player == QLatin1String("crash")) {
        QVERIFY(StandIn().crash().install(path));
    } else if (player != QLatin1String("missing")) {
        QVERIFY(StandIn().exit(player.mid(5).toInt()).install(path));
    }
    MainController controller(installLauncher(launcherFails));
    connect(&controller, &MainController::signalPlayerFailed, this,
            [this](int value) { events << QStringLiteral("failed %1").arg(value); });
    connect(&controller, &MainController::signalFinishedProcess, this,
            [this](int) { events << QStringLiteral("finished"); });
    controller.startProgram();
    QTRY_VERIFY(events.contains(QStringLiteral("finished")));
    QStringList expected;
    if (failure)
        expected << QStringLiteral("failed %1").arg(failure);
    expected << QStringLiteral("finished");
    QCOMPARE(events, expected);
}

// Windows' own PowerShell starting the player, as users' machines do.
void TestMainController::systemPowerShellStartsThePlayer()
{
    if (!launcherHidesPlayerCode)
        QSKIP("the player is started through PowerShell on Windows only");
    if (runningUnderWine())
        QSKIP("Wine's PowerShell is a stub that runs no command: Start-Process with -Wait and "
              "the elevation of -Verb RunAs need a real Windows");
    QVERIFY(
        StandIn().recordPid(QStringLiteral("smplayer/runs.log")).install(Platform::playerPath()));

    MainController controller;
    QSignalSpy finished(&controller, &MainController::signalFinishedProcess);
    controller.startProgram();
    // Elevation may ask the person at the machine first.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(readFile(QStringLiteral("smplayer/runs.log")).count('\n'), 1);
}

QTEST_GUILESS_MAIN(TestMainController)
#include "tst_maincontroller.moc"
