#include "app/constants.h"
#include "common/standinping.h"
#include "common/testhttpsserver.h"
#include "network/networkmanager.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

const QByteArray checkAccessPath = QByteArrayLiteral("/amember/api/check-access/by-login-pass");
const QByteArray usersPath = QByteArrayLiteral("/amember/api/users");
const QByteArray versionPath = QByteArrayLiteral("/zalvo-full/actualizacion/version.txt");
const QString probeHost = QStringLiteral("probe.zalvo.test");

QByteArray apiKey()
{
    return Constants::apiKeyParam.toUtf8();
}

QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

} // namespace

class tst_NetworkManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void checkAccess_data();
    void checkAccess();
    void checkAccessEmitsBeforeReturning();
    void checkAccessUrl_data();
    void checkAccessUrl();
    void getUser_data();
    void getUser();
    void putUserField();
    void fetchLines_data();
    void fetchLines();
    void timeOutAborts_data();
    void timeOutAborts();
    void offlineMakesNoRequest();
    void probe_data();
    void probe();
    void untrustedCertificateFails();

private:
    AppConfig config() const;

    QTemporaryDir tempRoot;
    std::unique_ptr<StandInPing> ping;
    std::unique_ptr<TestHttpsServer> server;
};

void tst_NetworkManager::initTestCase()
{
    QVERIFY(tempRoot.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempRoot.path()));
    ping = std::make_unique<StandInPing>(StandInPing::Online);
    QVERIFY(ping->isValid());
}

void tst_NetworkManager::init()
{
    ping->setBehaviour(StandInPing::Online);
    server = std::make_unique<TestHttpsServer>();
    QVERIFY2(server->errorText().isEmpty(), qPrintable(server->errorText()));
}

AppConfig tst_NetworkManager::config() const
{
    AppConfig config = AppConfig::forBases(server->baseUrl(), server->baseUrl(), probeHost);
    config.replyTimeoutMs = 10000;
    config.probeTimeoutMs = 10000;
    return config;
}

void tst_NetworkManager::checkAccess_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QList<int>>("userIds");

    QTest::newRow("accepted with id")
        << TestResponse::json(R"({"ok":true,"user_id":42})") << 2 << QList<int> { 42 };
    QTest::newRow("accepted, id as text")
        << TestResponse::json(R"({"ok":true,"user_id":"42"})") << 2 << QList<int> { 42 };
    QTest::newRow("accepted without id")
        << TestResponse::json(R"({"ok":true})") << 2 << QList<int> { 0 };
    QTest::newRow("body cut at NUL")
        << TestResponse::json(QByteArray("{\"ok\":true}\0{", 13)) << 2 << QList<int> { 0 };
    QTest::newRow("wrong password")
        << TestResponse::json(R"({"ok":false,"code":-2})") << 5 << QList<int> {};
    QTest::newRow("unknown user") << TestResponse::json(R"({"ok":false,"code":-6})") << 6
                                  << QList<int> {};
    QTest::newRow("other refusal")
        << TestResponse::json(R"({"ok":false,"code":-1})") << 1 << QList<int> {};
    QTest::newRow("refusal without code")
        << TestResponse::json(R"({"ok":false})") << 1 << QList<int> {};
    QTest::newRow("array") << TestResponse::json("[]") << 1 << QList<int> {};
    QTest::newRow("empty body") << TestResponse::json("") << 1 << QList<int> {};
    QTest::newRow("plain text") << TestResponse::ok("Service unavailable") << 1 << QList<int> {};
    QTest::newRow("HTTP 500 saying ok")
        << TestResponse::json(R"({"ok":true,"user_id":42})", 500) << 1 << QList<int> {};
    QTest::newRow("refusal as HTTP 403")
        << TestResponse::json(R"({"ok":false,"code":-2})", 403) << 1 << QList<int> {};
    QTest::newRow("connection dropped") << TestResponse::drop() << 1 << QList<int> {};
}

void tst_NetworkManager::checkAccess()
{
    QFETCH(TestResponse, answer);
    QFETCH(int, expected);
    QFETCH(QList<int>, userIds);

    server->on("GET", checkAccessPath, answer);
    NetworkManager manager(config());
    QSignalSpy spy(&manager, &NetworkManager::signalUserId);

    QCOMPARE(manager.checkAccess(QStringLiteral("dj"), QStringLiteral("secret")), expected);

    QList<int> emitted;
    for (const QList<QVariant> &arguments : qAsConst(spy))
        emitted.append(arguments.at(0).toInt());
    QCOMPARE(emitted, userIds);
    QVERIFY(server->requestCount() >= 1);
}

// The receiver of signalUserId makes requests of its own; all of that is over by the
// time checkAccess returns.
void tst_NetworkManager::checkAccessEmitsBeforeReturning()
{
    server->on("GET", checkAccessPath, TestResponse::json(R"({"ok":true,"user_id":42})"));
    server->on("GET", usersPath, TestResponse::json(R"({"0":{"version":"20010101"}})"));
    NetworkManager manager(config());
    QStringList events;
    connect(&manager, &NetworkManager::signalUserId, this, [&](int userId) {
        events << QStringLiteral("signal %1").arg(userId);
        const QVariant version = manager.getUser(userId).value(QStringLiteral("version"));
        events << QStringLiteral("version %1").arg(version.toInt());
    });

    const int result = manager.checkAccess(QStringLiteral("dj"), QStringLiteral("secret"));
    events << QStringLiteral("returned %1").arg(result);

    QCOMPARE(events,
        QStringList({ QStringLiteral("signal 42"), QStringLiteral("version 20010101"),
            QStringLiteral("returned 2") }));
}

void tst_NetworkManager::checkAccessUrl_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("credentials"); // the query's end as the service gets it

    QTest::newRow("plain") << QStringLiteral("dj") << QStringLiteral("secret")
                           << QByteArray("dj&pass=secret");
    QTest::newRow("space") << QStringLiteral("dj") << QStringLiteral("my secret")
                           << QByteArray("dj&pass=my%20secret");
    QTest::newRow("query characters in password") << QStringLiteral(
        "dj") << QStringLiteral("a&b#c+d%e f") << QByteArray("dj&pass=a%26b%23c%2Bd%25e%20f");
    QTest::newRow("parameter in user name")
        << QStringLiteral("dj&login=admin") << QStringLiteral("x")
        << QByteArray("dj%26login%3Dadmin&pass=x");
    QTest::newRow("non-ASCII") << QStringLiteral("jos\u00e9") << QStringLiteral("\u00f1u")
                               << QByteArray("jos%C3%A9&pass=%C3%B1u");
}

void tst_NetworkManager::checkAccessUrl()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QByteArray, credentials);

    server->on("GET", checkAccessPath, TestResponse::json(R"({"ok":false,"code":-2})"));
    NetworkManager manager(config());
    QCOMPARE(manager.checkAccess(userName, password), 5);

    QCOMPARE(server->requestCount(), 1);
    const RecordedRequest request = server->requests().constFirst();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target,
        QByteArray(checkAccessPath + '?' + apiKey() + "&format=json&&login=" + credentials));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

    // Five parameters, the empty one included, and both values intact.
    const QList<QByteArray> parameters = request.query().split('&');
    QCOMPARE(parameters.size(), 5);
    QCOMPARE(parameters.at(2), QByteArray());
    QCOMPARE(QUrl::fromPercentEncoding(parameters.at(3)), QStringLiteral("login=") + userName);
    QCOMPARE(QUrl::fromPercentEncoding(parameters.at(4)), QStringLiteral("pass=") + password);
}

void tst_NetworkManager::getUser_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QVariant>("version");

    const QVariant none = QStringLiteral("null");
    QTest::newRow("version as text")
        << TestResponse::json(R"({"0":{"version":"20010101"}})") << QVariant(20010101);
    QTest::newRow("version as number")
        << TestResponse::json(R"({"0":{"version":20200315}})") << QVariant(20200315);
    QTest::newRow("no record") << TestResponse::json(R"({"_total":0})") << QVariant(0);
    QTest::newRow("record without version")
        << TestResponse::json(R"({"0":{"login":"dj"}})") << QVariant(0);
    QTest::newRow("empty object") << TestResponse::json("{}") << none;
    QTest::newRow("plain text") << TestResponse::ok("oops") << none;
    QTest::newRow("HTTP 500") << TestResponse::json(R"({"0":{"version":"1"}})", 500) << none;
    QTest::newRow("connection dropped") << TestResponse::drop() << none;
}

void tst_NetworkManager::getUser()
{
    QFETCH(TestResponse, answer);
    QFETCH(QVariant, version);

    server->on("GET", usersPath, answer);
    NetworkManager manager(config());
    const QVariantMap user = manager.getUser(7);

    QCOMPARE(user.keys(), QStringList { QStringLiteral("version") });
    QCOMPARE(user.value(QStringLiteral("version")).userType(), version.userType());
    QCOMPARE(user.value(QStringLiteral("version")), version);
    QVERIFY(server->requestCount() >= 1);
    QCOMPARE(server->requests().constLast().target,
        QByteArray(usersPath + '?' + apiKey() + "&_filter[user_id]=7"));
}

void tst_NetworkManager::putUserField()
{
    server->on("PUT", usersPath + "/7", TestResponse::json(R"({"ok":true})"));
    NetworkManager manager(config());
    manager.putUserField(7, QStringLiteral("version"), QStringLiteral("20010101"));

    QCOMPARE(server->requestCount(), 1);
    const RecordedRequest request = server->requests().constFirst();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.target, QByteArray(usersPath + "/7?" + apiKey()));
    QCOMPARE(request.body, QByteArray("version=20010101"));
    QVERIFY(!request.hasHeader("Content-Type"));
}

void tst_NetworkManager::fetchLines_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("failed");

    QTest::newRow("CR LF") << TestResponse::ok("20010101\r\n") << strings({ "20010101" }) << false;
    QTest::newRow("no line end") << TestResponse::ok("20010101") << strings({ "20010101" })
                                 << false;
    QTest::newRow("empty line kept, trailing LF adds none")
        << TestResponse::ok("a.mp4\n\nb.mp4\n") << strings({ "a.mp4", "", "b.mp4" }) << false;
    QTest::newRow("tab removed, trailing space kept")
        << TestResponse::ok("name\tpart.mp4 \r\nnext.mp4")
        << strings({ "namepart.mp4 ", "next.mp4" }) << false;
    QTest::newRow("NUL cuts the line")
        << TestResponse::ok(QByteArray("ab\0cd\nef\n", 9)) << strings({ "ab", "ef" }) << false;
    QTest::newRow("UTF-8") << TestResponse::ok("canci\xc3\xb3n 1.mp4\n")
                           << QStringList { QStringLiteral("canci\u00f3n 1.mp4") } << false;
    QTest::newRow("empty file") << TestResponse::ok("") << QStringList {} << false;
    QTest::newRow("HTTP 404") << TestResponse::error(404, "missing") << QStringList {} << true;
    QTest::newRow("connection dropped") << TestResponse::drop() << QStringList {} << true;
}

void tst_NetworkManager::fetchLines()
{
    QFETCH(TestResponse, answer);
    QFETCH(QStringList, lines);
    QFETCH(bool, failed);

    server->on("GET", versionPath, answer);
    NetworkManager manager(config());
    QCOMPARE(manager.fetchLines(config().urlUpdate + Constants::versionFile), lines);
    QCOMPARE(manager.lastFetchFailed(), failed);
}

void tst_NetworkManager::timeOutAborts_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("checkAccess") << QStringLiteral("checkAccess");
    QTest::newRow("getUser") << QStringLiteral("getUser");
    QTest::newRow("fetchLines") << QStringLiteral("fetchLines");
}

void tst_NetworkManager::timeOutAborts()
{
    QFETCH(QString, operation);

    server->setHandler([](const RecordedRequest &) { return TestResponse::stall(); });
    AppConfig shortWait = config();
    shortWait.replyTimeoutMs = 300;
    NetworkManager manager(shortWait);

    if (operation == QLatin1String("checkAccess")) {
        QCOMPARE(manager.checkAccess(QStringLiteral("dj"), QStringLiteral("secret")), 1);
    } else if (operation == QLatin1String("getUser")) {
        QCOMPARE(
            manager.getUser(7).value(QStringLiteral("version")), QVariant(QStringLiteral("null")));
    } else {
        QCOMPARE(manager.fetchLines(shortWait.urlUpdate + Constants::versionFile), QStringList());
        QVERIFY(manager.lastFetchFailed());
    }
    QCOMPARE(server->requestCount(), 1);
}

void tst_NetworkManager::offlineMakesNoRequest()
{
    ping->setBehaviour(StandInPing::Offline);
    server->on("GET", checkAccessPath, TestResponse::json(R"({"ok":true,"user_id":42})"));
    server->on("GET", usersPath, TestResponse::json(R"({"0":{"version":"20010101"}})"));
    server->on("PUT", usersPath + "/7", TestResponse::json(R"({"ok":true})"));
    server->on("GET", versionPath, TestResponse::ok("20010101\n"));
    NetworkManager manager(config());
    QSignalSpy spy(&manager, &NetworkManager::signalUserId);
    const int runsBefore = ping->runCount();

    QCOMPARE(manager.checkAccess(QStringLiteral("dj"), QStringLiteral("secret")), 1);
    QCOMPARE(manager.getUser(7).value(QStringLiteral("version")), QVariant(QStringLiteral("null")));
    manager.putUserField(7, QStringLiteral("version"), QStringLiteral("20010101"));
    QCOMPARE(manager.fetchLines(config().urlUpdate + Constants::versionFile), QStringList());
    QVERIFY(manager.lastFetchFailed());

    QCOMPARE(spy.count(), 0);
    QCOMPARE(ping->runCount(), runsBefore + 4); // each operation probes afresh
    // Online again: the same client reaches the server, which has seen nothing before.
    ping->setBehaviour(StandInPing::Online);
    QCOMPARE(manager.fetchLines(config().urlUpdate + Constants::versionFile),
        QStringList { QStringLiteral("20010101") });
    QCOMPARE(server->requestCount(), 1);
}

void tst_NetworkManager::probe_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<bool>("online");

    QTest::newRow("ping succeeds") << int(StandInPing::Online) << true;
    QTest::newRow("ping fails") << int(StandInPing::Offline) << false;
    QTest::newRow("ping hangs") << int(StandInPing::Hang) << false;
    QTest::newRow("no ping to start") << int(StandInPing::Missing) << true;
}

void tst_NetworkManager::probe()
{
    QFETCH(int, behaviour);
    QFETCH(bool, online);

    ping->setBehaviour(StandInPing::Behaviour(behaviour));
    AppConfig probeConfig = config();
    probeConfig.probeTimeoutMs = 1500;
    NetworkManager manager(probeConfig);
    const int runsBefore = ping->runCount();

    QCOMPARE(manager.isOnline(), online);

    if (behaviour == StandInPing::Missing)
        return;
    QCOMPARE(ping->runCount(), runsBefore + 1);
    QCOMPARE(ping->lastArguments().constLast(), probeHost);
    if (behaviour == StandInPing::Hang) {
        const QString process = QStringLiteral("/proc/") + QString::number(ping->lastPid());
        QVERIFY2(!QFileInfo::exists(process), "the hanging probe was not ended");
    }
}

void tst_NetworkManager::untrustedCertificateFails()
{
    TestHttpsServer untrusted(TestHttpsServer::Certificate::Untrusted);
    QVERIFY2(untrusted.errorText().isEmpty(), qPrintable(untrusted.errorText()));
    server->on("GET", versionPath, TestResponse::ok("20010101\n"));
    untrusted.on("GET", versionPath, TestResponse::ok("20010101\n"));
    NetworkManager manager(config());
    const QString file = QString::fromLatin1(versionPath);

    QCOMPARE(
        manager.fetchLines(server->baseUrl() + file), QStringList { QStringLiteral("20010101") });
    QCOMPARE(manager.fetchLines(untrusted.baseUrl() + file), QStringList());
    QVERIFY(manager.lastFetchFailed());
    QCOMPARE(untrusted.requestCount(), 0);
}

QTEST_GUILESS_MAIN(tst_NetworkManager)
#include "tst_networkmanager.moc"
