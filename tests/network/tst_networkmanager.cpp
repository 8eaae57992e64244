#include "app/constants.h"
#include "common/standinping.h"
#include "common/testfiles.h"
#include "common/testhttpsserver.h"
#include "network/networkmanager.h"
#include "network/tlstrust.h"

#include "buildconfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <memory>

namespace {

// Request paths the server answers on; checkAccessUrl, getUser and putUserField compare recorded
// targets byte for byte against them, so they must match what NetworkManager builds.
const QByteArray checkAccessPath = QByteArrayLiteral("/amember/api/check-access/by-login-pass");
const QByteArray usersPath = QByteArrayLiteral("/amember/api/users");
const QByteArray versionPath = QByteArrayLiteral("/zalvo-full/actualizacion/version.txt");
const QString probeHost = QStringLiteral("probe.zalvo.test");
// A reply time-out that calls ending on a shorter bound must return well before.
constexpr int distantTimeoutMs = 8000;
// Ceiling on elapsed time for calls that must end early; at 4000 ms against distantTimeoutMs's
// 8000, a call that waited out the reply time-out cannot pass.
constexpr int promptMs = 4000;

// Operation names double as data row names and as the keys every helper below branches on.
const QString checkAccessOperation = QStringLiteral("checkAccess");
const QString getUserOperation = QStringLiteral("getUser");
const QString putUserFieldOperation = QStringLiteral("putUserField");
const QString fetchLinesOperation = QStringLiteral("fetchLines");
// Four entries, which is why offlineProbeStillRequests expects four probe runs and four requests.
const QStringList operations = { checkAccessOperation, getUserOperation, putUserFieldOperation,
                                 fetchLinesOperation };

// The key parameter as bytes, spliced right after '?' in the request targets the tests expect.
QByteArray apiKey()
{
    return Constants::apiKeyParam.toUtf8();
}

// Builds a QStringList from UTF-8 literals, so expected lines with non-ASCII text read the same as
// the bodies they came from.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// The method and path each operation's request goes to.
QPair<QByteArray, QByteArray> routeOf(const QString &operation)
{
    // Any name not matched falls through to fetchLines' route, the version file.
    if (operation == checkAccessOperation)
        return { "GET", checkAccessPath };
    if (operation == getUserOperation)
        return { "GET", usersPath };
    if (operation == putUserFieldOperation)
        return { "PUT", usersPath + "/7" };
    return { "GET", versionPath };
}

// An answer each operation takes as success.
TestResponse goodAnswerFor(const QString &operation)
{
    if (operation == checkAccessOperation)
        return TestResponse::json(R"({"ok":true,"user_id":42})");
    if (operation == getUserOperation)
        return TestResponse::json(R"({"0":{"version":"20010101"}})");
    if (operation == putUserFieldOperation)
        return TestResponse::json(R"({"ok":true})");
    // One line ending in LF; fetchLines yields that single line without the line end.
    return TestResponse::ok("20010101\n");
}

// Runs one operation against the addresses in config and tells what it reported, in words
// that keep the type apart too (getUser's version as int or as text).
QString run(NetworkManager &manager, const QString &operation, const AppConfig &config)
{
    if (operation == checkAccessOperation) {
        const int code = manager.checkAccess(QStringLiteral("dj"), QStringLiteral("secret"));
        return QStringLiteral("access %1").arg(code);
    }
    if (operation == getUserOperation) {
        const QVariant version = manager.getUser(7).value(QStringLiteral("version"));
        // The type check keeps an int 20010101 apart from the text "20010101". A failed getUser
        // yields the string "null", which is not Int, so run() reports "version text null".
        return version.userType() == QMetaType::Int
            ? QStringLiteral("version %1").arg(version.toInt())
            : QStringLiteral("version text ") + version.toString();
    }
    if (operation == putUserFieldOperation) {
        const bool written = manager.putUserField(7, QStringLiteral("version"),
                                                  QStringLiteral("20010101"));
        return written ? QStringLiteral("written") : QStringLiteral("not written");
    }
    // fetchLines tests register versionPath and rely on urlUpdate plus the version file reaching
    // that route on the test server.
    const QStringList lines = manager.fetchLines(config.urlUpdate + Constants::versionFile);
    // Failure is read from lastFetchFailed, not from an empty list: an empty file gives no lines
    // yet is no failure, and run() then returns "lines ".
    return manager.lastFetchFailed() ? QStringLiteral("failed")
                                     : QStringLiteral("lines ") + lines.join(QLatin1Char('|'));
}

// What run() gives for a failure; checkAccess tells failures apart by its code.
QString failureOf(const QString &operation, int accessCode)
{
    // The caller supplies the checkAccess code its scenario must give: 1 for redirects and
    // over-long bodies, 8 for a stalled reply, 7 for a silent server after a failed probe.
    if (operation == checkAccessOperation)
        return QStringLiteral("access %1").arg(accessCode);
    if (operation == getUserOperation)
        return QStringLiteral("version text null");
    if (operation == putUserFieldOperation)
        return QStringLiteral("not written");
    return QStringLiteral("failed");
}

// What run() gives for goodAnswerFor().
QString successOf(const QString &operation)
{
    // 2 is the code checkAccess_data expects for an accepted login that carries a valid id.
    if (operation == checkAccessOperation)
        return QStringLiteral("access 2");
    if (operation == getUserOperation)
        return QStringLiteral("version 20010101");
    if (operation == putUserFieldOperation)
        return QStringLiteral("written");
    return QStringLiteral("lines 20010101");
}

// One row per operation, in column "operation".
void addOperationRows()
{
    // Every test using these rows fetches the one column "operation" and passes it to run().
    QTest::addColumn<QString>("operation");
    for (const QString &operation : operations)
        QTest::newRow(qPrintable(operation)) << operation;
}

// Both bases are the one test server, so every operation's request lands there. Both time-outs are
// 10 s, so timing only matters in tests that shorten them.
AppConfig configFor(const QString &base, const StandInPing &ping)
{
    AppConfig config = AppConfig::forBases(base, base, probeHost);
    config.probeProgram = ping.program();
    config.replyTimeoutMs = 10000;
    config.probeTimeoutMs = 10000;
    return config;
}

QString baseOf(const QTcpServer &server)
{
    // An https URL on a plain QTcpServer port. Once closed, the port refuses connections; left
    // listening, it accepts TCP but never answers the TLS handshake.
    return QStringLiteral("https://127.0.0.1:") + QString::number(server.serverPort());
}

} // namespace

// One slot per behaviour; the *_data slots feed rows to the slot of the same name without the
// suffix.
class TestNetworkManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checkAccess_data();
    void checkAccess();
    void checkAccessEmitsBeforeReturning();
    void checkAccessUrl_data();
    void checkAccessUrl();
    void reachability_data();
    void reachability();
    void getUser_data();
    void getUser();
    void putUserField();
    void putUserFieldResult_data();
    void putUserFieldResult();
    void fetchLines_data();
    void fetchLines();
    void redirectIsNotFollowed_data();
    void redirectIsNotFollowed();
    void sizeCap_data();
    void sizeCap();
    void endlessBodyIsCut_data();
    void endlessBodyIsCut();
    void timeOutAborts_data();
    void timeOutAborts();
    void offlineProbeStillRequests();
    void offlineBoundsTheConnection_data();
    void offlineBoundsTheConnection();
    void offlineProbeOpensAFreshConnection();
    void probe_data();
    void probe();
    void plantedPingNotRun();
    void untrustedCertificateFails();
    void compiledTrustIsAwaited();

private:
    // Built afresh from the current server on each call, so it is only usable between init() and
    // cleanup().
    AppConfig config() const { return configFor(server->baseUrl(), *ping); }

    // Checked in initTestCase, which fails the whole case if no temporary directory could be made.
    TmpDirSandbox tmpDir;
    // Lives for the whole test case; its run count keeps growing across tests, so tests compare
    // against a count taken just before the call.
    std::unique_ptr<StandInPing> ping;
    // Recreated for each test so registered routes and recorded requests never leak from one test
    // into the next.
    std::unique_ptr<TestHttpsServer> server;
};

void TestNetworkManager::initTestCase()
{
    QVERIFY(tmpDir.isValid());
    ping = std::make_unique<StandInPing>(StandInPing::Online);
    QVERIFY(ping->isValid());
}

void TestNetworkManager::init()
{
    // Undoes any behaviour a previous test set, so tests that never touch the ping see a probe
    // that succeeds.
    ping->setBehaviour(StandInPing::Online);
    server = std::make_unique<TestHttpsServer>();
    // An empty errorText means the server started; otherwise its text becomes the failure message.
    QVERIFY2(server->errorText().isEmpty(), qPrintable(server->errorText()));
}

void TestNetworkManager::cleanup()
{
    // Destroying the server here lets the next init() start a new one with no routes.
    server.reset();
}

void TestNetworkManager::checkAccess_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QList<int>>("userIds");

    const auto json = [](const char *body) { return TestResponse::json(body); };
    // Only an ok of true plus a positive int id, given as a number or as all-digit text, gives 2
    // and one emission. Id 0, a negative id, one past 2147483647, a fraction, letters, empty text
    // or a boolean all give 1 and no signal.
    QTest::newRow("accepted with id")
        << json(R"({"ok":true,"user_id":42})") << 2 << QList<int> { 42 };
    QTest::newRow("accepted, id as text")
        << json(R"({"ok":true,"user_id":"42"})") << 2 << QList<int> { 42 };
    QTest::newRow("accepted, largest id")
        << json(R"({"ok":true,"user_id":2147483647})") << 2 << QList<int> { 2147483647 };
    // 25 bytes: the 23-byte object, then a NUL and '{'. The answer must stop at the NUL and still
    // accept id 7.
    QTest::newRow("body cut at NUL")
        << TestResponse::json(QByteArray("{\"ok\":true,\"user_id\":7}\0{", 25)) << 2
        << QList<int> { 7 };
    QTest::newRow("accepted without id") << json(R"({"ok":true})") << 1 << QList<int> {};
    QTest::newRow("id 0") << json(R"({"ok":true,"user_id":0})") << 1 << QList<int> {};
    QTest::newRow("id negative") << json(R"({"ok":true,"user_id":-3})") << 1 << QList<int> {};
    QTest::newRow("id past int") << json(R"({"ok":true,"user_id":2147483648})") << 1
                                 << QList<int> {};
    QTest::newRow("id with fraction") << json(R"({"ok":true,"user_id":4.5})") << 1 << QList<int> {};
    QTest::newRow("id text with letters")
        << json(R"({"ok":true,"user_id":"42a"})") << 1 << QList<int> {};
    QTest::newRow("id empty text") << json(R"({"ok":true,"user_id":""})") << 1 << QList<int> {};
    QTest::newRow("id boolean") << json(R"({"ok":true,"user_id":true})") << 1 << QList<int> {};
    // ok must be the JSON boolean true; the text "no" and the number 1 both give 1.
    QTest::newRow("ok as text") << json(R"({"ok":"no","user_id":42})") << 1 << QList<int> {};
    QTest::newRow("ok as number") << json(R"({"ok":1,"user_id":42})") << 1 << QList<int> {};
    QTest::newRow("no ok") << json(R"({"code":-2})") << 1 << QList<int> {};
    // Refusals map by code: -2 gives 5, -6 gives 6, and any other code or none gives 1.
    QTest::newRow("wrong password") << json(R"({"ok":false,"code":-2})") << 5 << QList<int> {};
    QTest::newRow("unknown user") << json(R"({"ok":false,"code":-6})") << 6 << QList<int> {};
    QTest::newRow("other refusal") << json(R"({"ok":false,"code":-1})") << 1 << QList<int> {};
    QTest::newRow("refusal without code") << json(R"({"ok":false})") << 1 << QList<int> {};
    QTest::newRow("array") << json("[]") << 1 << QList<int> {};
    QTest::newRow("empty body") << json("") << 1 << QList<int> {};
    QTest::newRow("plain text") << TestResponse::ok("Service unavailable") << 1 << QList<int> {};
    // The status outranks the body: 500 and 503 give 8 even when the body says ok, while 403 and
    // 302 give 1.
    QTest::newRow("HTTP 500 saying ok")
        << TestResponse::json(R"({"ok":true,"user_id":42})", 500) << 8 << QList<int> {};
    QTest::newRow("HTTP 503") << TestResponse::error(503, "busy") << 8 << QList<int> {};
    QTest::newRow("refusal as HTTP 403")
        << TestResponse::json(R"({"ok":false,"code":-2})", 403) << 1 << QList<int> {};
    QTest::newRow("HTTP 302 saying ok")
        << TestResponse::json(R"({"ok":true,"user_id":42})", 302) << 1 << QList<int> {};
    // A connection closed without an answer gives 8, the same as a server error.
    QTest::newRow("connection dropped") << TestResponse::drop() << 8 << QList<int> {};
}

void TestNetworkManager::checkAccess()
{
    QFETCH(TestResponse, answer);
    QFETCH(int, expected);
    QFETCH(QList<int>, userIds);

    server->on("GET", checkAccessPath, answer);
    NetworkManager manager(config());
    // Created before the call, so every emission made during checkAccess is captured.
    QSignalSpy spy(&manager, &NetworkManager::signalUserId);

    QCOMPARE(manager.checkAccess(QStringLiteral("dj"), QStringLiteral("secret")), expected);

    QList<int> emitted;
    // The first argument of each emission is the user id, collected in order, so a duplicate
    // emission would show up as an extra entry.
    for (const QList<QVariant> &arguments : qAsConst(spy))
        emitted.append(arguments.at(0).toInt());
    QCOMPARE(emitted, userIds);
    // Only checks that the service was asked; the exact request count is pinned down in
    // checkAccessUrl.
    QVERIFY(server->requestCount() >= 1);
}

// The receiver of signalUserId makes requests of its own; all of that is over by the
// time checkAccess returns.
void TestNetworkManager::checkAccessEmitsBeforeReturning()
{
    server->on("GET", checkAccessPath, TestResponse::json(R"({"ok":true,"user_id":42})"));
    server->on("GET", usersPath, TestResponse::json(R"({"0":{"version":"20010101"}})"));
    NetworkManager manager(config());
    QStringList events;
    // The slot runs inside checkAccess and makes a nested getUser on the same manager. The event
    // order proves that both the signal and the nested call finished before checkAccess returned
    // 2.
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

void TestNetworkManager::checkAccessUrl_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("credentials"); // the query's end as the service gets it

    // The last column is the part of the target after "&login=", exactly as percent-encoded on the
    // wire.
    QTest::newRow("plain") << QStringLiteral("dj") << QStringLiteral("secret")
                           << QByteArray("dj&pass=secret");
    QTest::newRow("space") << QStringLiteral("dj") << QStringLiteral("my secret")
                           << QByteArray("dj&pass=my%20secret");
    // Each query character is encoded: '&' becomes %26, '#' %23, '+' %2B, '%' %25 and the space
    // %20, so none can split or end the parameter.
    QTest::newRow("query characters in password")
        << QStringLiteral("dj") << QStringLiteral("a&b#c+d%e f")
        << QByteArray("dj&pass=a%26b%23c%2Bd%25e%20f");
    // '&' and '=' in the user name are encoded too, so the name cannot add a second login
    // parameter.
    QTest::newRow("parameter in user name")
        << QStringLiteral("dj&login=admin") << QStringLiteral("x")
        << QByteArray("dj%26login%3Dadmin&pass=x");
    // Non-ASCII text is encoded as UTF-8 bytes: é becomes %C3%A9 and ñ becomes %C3%B1.
    QTest::newRow("non-ASCII") << QStringLiteral("jos\u00e9") << QStringLiteral("\u00f1u")
                               << QByteArray("jos%C3%A9&pass=%C3%B1u");
}

void TestNetworkManager::checkAccessUrl()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QByteArray, credentials);

    // A -2 refusal makes checkAccess return 5 straight away, so exactly one request is recorded.
    server->on("GET", checkAccessPath, TestResponse::json(R"({"ok":false,"code":-2})"));
    NetworkManager manager(config());
    QCOMPARE(manager.checkAccess(userName, password), 5);

    QCOMPARE(server->requestCount(), 1);
    const RecordedRequest request = server->requests().constFirst();
    QCOMPARE(request.method, QByteArray("GET"));
    // Expected target: key, format=json, an empty parameter from "&&", then login and pass.
    QCOMPARE(request.target,
             QByteArray(checkAccessPath + '?' + apiKey() + "&format=json&&login=" + credentials));
    // The JSON content type is sent even on this bodyless GET.
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));

    // Five parameters, the empty one included, and both values intact.
    const QList<QByteArray> parameters = request.query().split('&');
    // For dj/secret the query splits into [key, format=json, empty, login=dj, pass=secret]: five
    // parts, with the empty one at index 2.
    QCOMPARE(parameters.size(), 5);
    QCOMPARE(parameters.at(2), QByteArray());
    // Decoding gives back the raw name and password, so the encoding round-trips whatever
    // characters a row uses.
    QCOMPARE(QUrl::fromPercentEncoding(parameters.at(3)), QStringLiteral("login=") + userName);
    QCOMPARE(QUrl::fromPercentEncoding(parameters.at(4)), QStringLiteral("pass=") + password);
}

// No connection needs both a failed probe and a server that never showed a sign of life;
// once the service was reached, or the network is known to be up, it is unavailable.
void TestNetworkManager::reachability_data()
{
    QTest::addColumn<bool>("probeOnline");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("minMs"); // which wait ended the call, with room for timer slack
    QTest::addColumn<int>("maxMs");

    const auto row = [](const char *name, bool probeOnline, const char *endpoint, int expected,
                        int minMs, int maxMs) {
        QTest::newRow(name) << probeOnline << QString::fromLatin1(endpoint) << expected << minMs
                            << maxMs;
    };
    // Connect bound 300 ms, reply time-out 2000 ms. "silent" accepts TCP and never speaks;
    // "stall" finishes the TLS handshake, reads the request and never answers.
    row("refused, probe failed", false, "refused", 7, 0, 1500);
    row("refused, probe ok", true, "refused", 8, 0, 1500);
    row("silent, probe failed", false, "silent", 7, 250, 1500);
    // With the probe ok, the silent server is waited on until the 2000 ms reply time-out, hence
    // the 1900–6000 window.
    row("silent, probe ok", true, "silent", 8, 1900, 6000);
    // After a failed probe, the stall still runs to the reply time-out, since its handshake
    // finished within the 300 ms connect bound.
    row("stall, probe failed", false, "stall", 8, 1900, 6000);
    row("stall, probe ok", true, "stall", 8, 1900, 6000);
    row("dropped after the request, probe failed", false, "drop", 8, 0, 1500);
    row("dropped after the request, probe ok", true, "drop", 8, 0, 1500);
    row("HTTP 503, probe failed", false, "503", 8, 0, 1500);
    row("HTTP 503, probe ok", true, "503", 8, 0, 1500);
    row("untrusted certificate, probe failed", false, "untrusted", 1, 0, 1500);
    row("untrusted certificate, probe ok", true, "untrusted", 1, 0, 1500);
}

void TestNetworkManager::reachability()
{
    QFETCH(bool, probeOnline);
    QFETCH(QString, endpoint);
    QFETCH(int, expected);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    // Only used when the row is "refused" or "silent"; every other row talks to the shared server
    // or the untrusted one.
    QTcpServer tcp;
    QVERIFY(tcp.listen(QHostAddress::LocalHost));
    // Built for every row so the untrusted request count, checked at the end, is zero in all of
    // them.
    TestHttpsServer untrusted(TestHttpsServer::Certificate::Untrusted);
    QVERIFY2(untrusted.errorText().isEmpty(), qPrintable(untrusted.errorText()));
    QString base = server->baseUrl();
    if (endpoint == QLatin1String("refused")) {
        base = baseOf(tcp);
        // The port was taken while listening, and closing it leaves nothing there, so the
        // connection is refused.
        tcp.close();
    } else if (endpoint == QLatin1String("silent")) {
        // The listening socket accepts the connection but nothing ever reads or writes on it, so
        // the TLS handshake never finishes.
        base = baseOf(tcp);
    } else if (endpoint == QLatin1String("untrusted")) {
        base = untrusted.baseUrl();
        // A good answer sits behind the untrusted certificate to show that rejection comes from
        // the handshake, not from the body.
        untrusted.on("GET", checkAccessPath, goodAnswerFor(checkAccessOperation));
    } else if (endpoint == QLatin1String("stall")) {
        server->on("GET", checkAccessPath, TestResponse::stall());
    } else if (endpoint == QLatin1String("drop")) {
        server->on("GET", checkAccessPath, TestResponse::drop());
    } else {
        server->on("GET", checkAccessPath, TestResponse::error(503, "down"));
    }
    ping->setBehaviour(probeOnline ? StandInPing::Online : StandInPing::Offline);
    AppConfig shortWaits = configFor(base, *ping);
    shortWaits.offlineConnectTimeoutMs = 300;
    // 300 ms and 2000 ms are the two waits the rows' minMs and maxMs windows are built around.
    shortWaits.replyTimeoutMs = 2000;
    NetworkManager manager(shortWaits);
    QSignalSpy spy(&manager, &NetworkManager::signalUserId);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(manager.checkAccess(QStringLiteral("dj"), QStringLiteral("secret")), expected);
    const qint64 elapsed = clock.elapsed();

    // The window tells which wait ended the call: below 1500 ms for immediate errors or the
    // connect bound, from 1900 ms for the reply time-out.
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs,
             qPrintable(QStringLiteral("returned after %1 ms").arg(elapsed)));
    // No row may emit a user id, not even the untrusted one whose answer would have been accepted.
    QCOMPARE(spy.count(), 0);
    // The handshake with the untrusted server must fail before any request is sent.
    QCOMPARE(untrusted.requestCount(), 0);
}

void TestNetworkManager::getUser_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QVariant>("version");

    // A failed lookup yields the QString "null"; its type differs from int, so the type comparison
    // in getUser() separates it from a number.
    const QVariant none = QStringLiteral("null");
    const auto json = [](const char *body) { return TestResponse::json(body); };
    // A version sent as digit text comes back as an int.
    QTest::newRow("version as text")
        << json(R"({"0":{"version":"20010101"}})") << QVariant(20010101);
    QTest::newRow("version as number")
        << json(R"({"0":{"version":20200315}})") << QVariant(20200315);
    QTest::newRow("latest date") << json(R"({"0":{"version":"99991231"}})") << QVariant(99991231);
    // A missing, null, empty or zero version gives int 0, not a failure.
    QTest::newRow("record without version") << json(R"({"0":{"login":"dj"}})") << QVariant(0);
    QTest::newRow("version null") << json(R"({"0":{"version":null}})") << QVariant(0);
    QTest::newRow("version empty") << json(R"({"0":{"version":""}})") << QVariant(0);
    // Numbers past int range, as a number or as text, fail rather than wrap.
    QTest::newRow("version past int") << json(R"({"0":{"version":99999999999}})") << none;
    QTest::newRow("version text past int") << json(R"({"0":{"version":"2147483648"}})") << none;
    QTest::newRow("version 0") << json(R"({"0":{"version":0}})") << QVariant(0);
    QTest::newRow("version text 0") << json(R"({"0":{"version":"0"}})") << QVariant(0);
    // Once recorded, a version past every date would hold back every later update.
    QTest::newRow("version past any date") << json(R"({"0":{"version":2147483647}})") << none;
    // Eight digits that name no calendar day (30 February) are refused.
    QTest::newRow("version no calendar date") << json(R"({"0":{"version":20260230}})") << none;
    // 20001231 is refused while 20010101 is accepted, so the lower bound in these rows lies
    // between them.
    QTest::newRow("version before the initial pack")
        << json(R"({"0":{"version":"20001231"}})") << none;
    QTest::newRow("version of seven digits") << json(R"({"0":{"version":"2026121"}})") << none;
    QTest::newRow("version negative") << json(R"({"0":{"version":-5}})") << none;
    QTest::newRow("version with fraction") << json(R"({"0":{"version":1.5}})") << none;
    QTest::newRow("version letters") << json(R"({"0":{"version":"abc"}})") << none;
    QTest::newRow("version digits then letters") << json(R"({"0":{"version":"12a"}})") << none;
    QTest::newRow("version boolean") << json(R"({"0":{"version":true}})") << none;
    // The user record must sit under the key "0" as an object; a total, a string, an empty object
    // or an array all fail.
    QTest::newRow("no record") << json(R"({"_total":0})") << none;
    QTest::newRow("record not an object") << json(R"({"0":"dj"})") << none;
    QTest::newRow("empty object") << json("{}") << none;
    QTest::newRow("array") << json(R"([{"version":"1"}])") << none;
    QTest::newRow("plain text") << TestResponse::ok("oops") << none;
    // A non-2xx status fails even when the body holds a usable version.
    QTest::newRow("HTTP 500") << TestResponse::json(R"({"0":{"version":"1"}})", 500) << none;
    QTest::newRow("HTTP 302") << TestResponse::json(R"({"0":{"version":"1"}})", 302) << none;
    QTest::newRow("connection dropped") << TestResponse::drop() << none;
}

void TestNetworkManager::getUser()
{
    QFETCH(TestResponse, answer);
    QFETCH(QVariant, version);

    server->on("GET", usersPath, answer);
    NetworkManager manager(config());
    const QVariantMap user = manager.getUser(7);

    // Whatever came back, the map holds exactly one key, "version".
    QCOMPARE(user.keys(), QStringList { QStringLiteral("version") });
    // Types are compared first because a QVariant comparison can convert, and would otherwise let
    // text and a number match.
    QCOMPARE(user.value(QStringLiteral("version")).userType(), version.userType());
    QCOMPARE(user.value(QStringLiteral("version")), version);
    QVERIFY(server->requestCount() >= 1);
    // The lookup asks for user 7 through a filter parameter after the key, with no format
    // parameter.
    QCOMPARE(server->requests().constLast().target,
             QByteArray(usersPath + '?' + apiKey() + "&_filter[user_id]=7"));
}

void TestNetworkManager::putUserField()
{
    server->on("PUT", usersPath + "/7", TestResponse::json(R"({"ok":true})"));
    NetworkManager manager(config());
    QVERIFY(manager.putUserField(7, QStringLiteral("version"), QStringLiteral("20010101")));

    QCOMPARE(server->requestCount(), 1);
    const RecordedRequest request = server->requests().constFirst();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.target, QByteArray(usersPath + "/7?" + apiKey()));
    // The field goes in the body as name=value.
    QCOMPARE(request.body, QByteArray("version=20010101"));
    // No Content-Type header is sent with the PUT.
    QVERIFY(!request.hasHeader("Content-Type"));
}

void TestNetworkManager::putUserFieldResult_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("HTTP 200") << TestResponse::json(R"({"ok":true})") << true;
    // A JSON object without ok false counts as written, even if it is the record rather than an ok
    // flag.
    QTest::newRow("HTTP 200, the record") << TestResponse::json(R"({"0":{"user_id":7}})") << true;
    // 204 with no body is accepted.
    QTest::newRow("HTTP 204") << TestResponse::error(204) << true;
    // A success status whose body says nothing was written.
    QTest::newRow("HTTP 200, ok false")
        << TestResponse::json(R"({"ok":false,"error":"no such field"})") << false;
    // A 200 whose body is not a JSON object is refused.
    QTest::newRow("HTTP 200, not JSON") << TestResponse::ok("<html>Error</html>") << false;
    QTest::newRow("HTTP 200, JSON array") << TestResponse::json("[]") << false;
    // A redirect counts as not written; redirectIsNotFollowed checks that it is not followed
    // either.
    QTest::newRow("HTTP 302") << TestResponse::redirect("/elsewhere") << false;
    QTest::newRow("HTTP 403") << TestResponse::json(R"({"ok":false})", 403) << false;
    QTest::newRow("HTTP 500") << TestResponse::json(R"({"ok":true})", 500) << false;
    QTest::newRow("connection dropped") << TestResponse::drop() << false;
}

void TestNetworkManager::putUserFieldResult()
{
    QFETCH(TestResponse, answer);
    QFETCH(bool, accepted);

    server->on("PUT", usersPath + "/7", answer);
    NetworkManager manager(config());
    QCOMPARE(manager.putUserField(7, QStringLiteral("version"), QStringLiteral("20010101")),
             accepted);
}

void TestNetworkManager::fetchLines_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("failed");

    // CR before LF is stripped, leaving just the text.
    QTest::newRow("CR LF") << TestResponse::ok("20010101\r\n") << strings({ "20010101" }) << false;
    QTest::newRow("no line end") << TestResponse::ok("20010101") << strings({ "20010101" })
                                 << false;
    // An inner blank line stays as an empty entry, but the final LF adds none.
    QTest::newRow("empty line kept, trailing LF adds none")
        << TestResponse::ok("a.mp4\n\nb.mp4\n") << strings({ "a.mp4", "", "b.mp4" }) << false;
    // A tab anywhere is removed, while trailing spaces are kept.
    QTest::newRow("tab removed, trailing space kept")
        << TestResponse::ok("name\tpart.mp4 \r\nnext.mp4")
        << strings({ "namepart.mp4 ", "next.mp4" }) << false;
    // 9 bytes: the NUL ends the first line, so "cd" is dropped and the next line is still read.
    QTest::newRow("NUL cuts the line")
        << TestResponse::ok(QByteArray("ab\0cd\nef\n", 9)) << strings({ "ab", "ef" }) << false;
    QTest::newRow("UTF-8") << TestResponse::ok("canci\xc3\xb3n 1.mp4\n")
                           << QStringList { QStringLiteral("canci\u00f3n 1.mp4") } << false;
    // An empty body gives no lines and does not count as failed.
    QTest::newRow("empty file") << TestResponse::ok("") << QStringList {} << false;
    // Any non-2xx status fails and discards the body, even a body that holds valid lines.
    QTest::newRow("HTTP 404") << TestResponse::error(404, "missing") << QStringList {} << true;
    QTest::newRow("HTTP 500") << TestResponse::error(500, "a.mp4\n") << QStringList {} << true;
    QTest::newRow("HTTP 302, empty") << TestResponse::redirect("/login") << QStringList {} << true;
    // A redirect carrying an HTML page must not turn that page into lines.
    TestResponse page = TestResponse::redirect("/login");
    page.body = "<html>\n<body>Moved</body>\n</html>\n";
    QTest::newRow("HTTP 302 with a page") << page << QStringList {} << true;
    QTest::newRow("HTTP 301") << TestResponse::redirect("/login", 301) << QStringList {} << true;
    QTest::newRow("connection dropped") << TestResponse::drop() << QStringList {} << true;
    // Asked for as sent: a compressed answer is refused, whole or cut short.
    TestResponse cutGzip = TestResponse::ok(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02"
                                                       "\x03\x4b\xce\xc9\x2c\x50\x30\xd4\xcb"
                                                       "\x2d\x30\xe1\x4a\x06\x31\x8d\x10",
                                                       26));
    // The bytes above are labelled gzip; they must be refused, not decoded.
    cutGzip.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
    QTest::newRow("gzip cut short") << cutGzip << QStringList {} << true;
    TestResponse deflated = TestResponse::ok("a.mp4\n");
    deflated.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("br"));
    // Any encoding other than identity is refused, even over a readable body.
    QTest::newRow("other encoding") << deflated << QStringList {} << true;
    TestResponse identity = TestResponse::ok("a.mp4\n");
    identity.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("Identity"));
    QTest::newRow("identity named") << identity << strings({ "a.mp4" }) << false;
}

void TestNetworkManager::fetchLines()
{
    QFETCH(TestResponse, answer);
    QFETCH(QStringList, lines);
    QFETCH(bool, failed);

    server->on("GET", versionPath, answer);
    NetworkManager manager(config());
    QCOMPARE(manager.fetchLines(config().urlUpdate + Constants::versionFile), lines);
    QCOMPARE(manager.lastFetchFailed(), failed);
    // Each fetch asks for an uncompressed answer.
    QCOMPARE(server->requests().constLast().header("Accept-Encoding"), QByteArray("identity"));
}

// A redirect to an answer that would do is still a refusal, and is not followed.
void TestNetworkManager::redirectIsNotFollowed_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    for (const QString &operation : operations) {
        // Row names read like "checkAccess, 302"; both a 302 and a 307 must be treated as failure.
        QTest::addRow("%s, 302", qPrintable(operation)) << operation << 302;
        QTest::addRow("%s, 307", qPrintable(operation)) << operation << 307;
    }
}

void TestNetworkManager::redirectIsNotFollowed()
{
    QFETCH(QString, operation);
    QFETCH(int, status);

    const auto route = routeOf(operation);
    const QByteArray moved = QByteArrayLiteral("/moved");
    // An absolute URL on the same server, so following it would reach the good answer registered
    // just below.
    server->on(route.first, route.second,
               TestResponse::redirect(server->baseUrl().toUtf8() + moved, status));
    server->on(route.first, moved, goodAnswerFor(operation));
    NetworkManager manager(config());
    QSignalSpy spy(&manager, &NetworkManager::signalUserId);

    // checkAccess reports 1 for a redirect, as in checkAccess_data's 302 row.
    QCOMPARE(run(manager, operation, config()), failureOf(operation, 1));
    // A single request proves the redirect target was never asked for.
    QCOMPARE(server->requestCount(), 1);
    QCOMPARE(spy.count(), 0);
}

// With a cap of 64 bytes. A body past it fails however it comes, and without waiting for
// the rest: the reply time-out is far away.
void TestNetworkManager::sizeCap_data()
{
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QString>("result");

    const QString failed = QStringLiteral("failed");
    // 63 'a' plus LF is exactly 64 bytes, the cap, and is read as one line of 63 characters.
    const QByteArray line = QByteArray(63, 'a') + '\n';
    QTest::newRow("at the cap") << TestResponse::ok(line)
                                << QStringLiteral("lines ") + QString::fromLatin1(line.left(63));
    // 65 bytes, one past the cap.
    QTest::newRow("one byte over") << TestResponse::ok(line + 'b') << failed;
    TestResponse chunked = TestResponse::ok(line + 'b');
    chunked.chunkedTransfer = true;
    chunked.chunkSize = 16;
    // The same 65 bytes in chunks of 16, so the cap must count the total across chunks.
    QTest::newRow("one byte over, in chunks") << chunked << failed;
    TestResponse announced = TestResponse::ok("a.mp4\n");
    // Content-Length is 2^32. With hangAfterBody the server then goes quiet, so only the announced
    // length can end the call in time.
    announced.contentLength = qint64(1) << 32;
    announced.hangAfterBody = true;
    QTest::newRow("length announced over the cap") << announced << failed;
    TestResponse trickle = TestResponse::endless();
    // 8-byte chunks every 20 ms pass 64 bytes after about 8 chunks, roughly 160 ms, well inside
    // promptMs.
    trickle.chunkSize = 8;
    trickle.chunkDelayMs = 20;
    QTest::newRow("endless trickle") << trickle << failed;
}

void TestNetworkManager::sizeCap()
{
    QFETCH(TestResponse, answer);
    QFETCH(QString, result);

    server->on("GET", versionPath, answer);
    AppConfig capped = config();
    capped.maxReplyBytes = 64;
    // Pushes the reply time-out to 8000 ms, so only the cap can end the call within promptMs.
    capped.replyTimeoutMs = distantTimeoutMs;
    NetworkManager manager(capped);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(run(manager, fetchLinesOperation, capped), result);
    // Returning fast shows the body was cut at the cap rather than read to the end.
    QVERIFY2(clock.elapsed() < promptMs,
             qPrintable(QStringLiteral("returned after %1 ms").arg(clock.elapsed())));
}

void TestNetworkManager::endlessBodyIsCut_data()
{
    addOperationRows();
}

void TestNetworkManager::endlessBodyIsCut()
{
    QFETCH(QString, operation);

    // The handler answers any method and path, so each operation meets the endless body.
    server->setHandler([](const RecordedRequest &) { return TestResponse::endless(); });
    AppConfig capped = config();
    // A 1024-byte cap with a distant time-out: each operation must fail on size alone.
    capped.maxReplyBytes = 1024;
    capped.replyTimeoutMs = distantTimeoutMs;
    NetworkManager manager(capped);

    QElapsedTimer clock;
    clock.start();
    // checkAccess reports 1 for an over-long body.
    QCOMPARE(run(manager, operation, capped), failureOf(operation, 1));
    QVERIFY2(clock.elapsed() < promptMs,
             qPrintable(QStringLiteral("returned after %1 ms").arg(clock.elapsed())));
}

void TestNetworkManager::timeOutAborts_data()
{
    addOperationRows();
}

void TestNetworkManager::timeOutAborts()
{
    QFETCH(QString, operation);

    // Every request is read and never answered, so only the reply time-out can end the call.
    server->setHandler([](const RecordedRequest &) { return TestResponse::stall(); });
    AppConfig shortWait = config();
    // 300 ms, far below promptMs, so a call that waited longer fails the time check.
    shortWait.replyTimeoutMs = 300;
    NetworkManager manager(shortWait);

    QElapsedTimer clock;
    clock.start();
    // checkAccess reports 8 for a time-out, the same as a server error.
    QCOMPARE(run(manager, operation, shortWait), failureOf(operation, 8));
    QVERIFY2(clock.elapsed() < promptMs,
             qPrintable(QStringLiteral("returned after %1 ms").arg(clock.elapsed())));
    // Exactly one request: a time-out is not retried.
    QCOMPARE(server->requestCount(), 1);
}

// Networks that block ping are online: a failed probe makes no request fail by itself.
void TestNetworkManager::offlineProbeStillRequests()
{
    ping->setBehaviour(StandInPing::Offline);
    for (const QString &operation : operations) {
        const auto route = routeOf(operation);
        // Every route answers well, so each operation must succeed despite the failed probe.
        server->on(route.first, route.second, goodAnswerFor(operation));
    }
    NetworkManager manager(config());
    QSignalSpy spy(&manager, &NetworkManager::signalUserId);
    const int runsBefore = ping->runCount();

    for (const QString &operation : operations)
        QCOMPARE(run(manager, operation, config()), successOf(operation));

    // Only checkAccess emits, once, for id 42.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(ping->runCount(), runsBefore + 4); // each operation probes afresh
    // One request per operation, with no retries or extra calls.
    QCOMPARE(server->requestCount(), 4);
}

// After a failed probe a server that accepts the connection but never speaks ends the
// call at the connect bound, long before the reply time-out.
void TestNetworkManager::offlineBoundsTheConnection_data()
{
    addOperationRows();
}

void TestNetworkManager::offlineBoundsTheConnection()
{
    QFETCH(QString, operation);

    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    ping->setBehaviour(StandInPing::Offline);
    // The silent port lets the connection through but never lets TLS finish.
    AppConfig bounded = configFor(baseOf(silent), *ping);
    // The 300 ms connect bound is what must end the call; the 8000 ms reply time-out is out of
    // reach.
    bounded.offlineConnectTimeoutMs = 300;
    bounded.replyTimeoutMs = distantTimeoutMs;
    NetworkManager manager(bounded);

    QElapsedTimer clock;
    clock.start();
    // checkAccess reports 7 here, the same as the silent rows with a failed probe in
    // reachability_data.
    QCOMPARE(run(manager, operation, bounded), failureOf(operation, 7));
    QVERIFY2(clock.elapsed() < promptMs,
             qPrintable(QStringLiteral("returned after %1 ms").arg(clock.elapsed())));
}

// A connection kept from an earlier request has no handshake left to show; after a failed
// probe a slow answer on a fresh one still counts.
void TestNetworkManager::offlineProbeOpensAFreshConnection()
{
    ping->setBehaviour(StandInPing::Offline);
    server->on("GET", checkAccessPath, goodAnswerFor(checkAccessOperation));
    TestResponse slow = goodAnswerFor(getUserOperation);
    // 1000 ms is past the 300 ms connect bound but within the 10 s reply time-out. Success shows
    // that the bound covered only the new connection's handshake, not the wait for the answer.
    slow.answerDelayMs = 1000;
    server->on("GET", usersPath, slow);
    AppConfig bounded = config();
    bounded.offlineConnectTimeoutMs = 300;
    NetworkManager manager(bounded);

    // checkAccess runs first so a connection already exists that could have been reused.
    QCOMPARE(run(manager, checkAccessOperation, bounded), successOf(checkAccessOperation));
    QCOMPARE(run(manager, getUserOperation, bounded), successOf(getUserOperation));
}

void TestNetworkManager::probe_data()
{
    // The behaviour is stored as an int and cast back to StandInPing::Behaviour in probe().
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<bool>("online");

    QTest::newRow("ping succeeds") << int(StandInPing::Online) << true;
    QTest::newRow("ping fails") << int(StandInPing::Offline) << false;
    // A ping that never exits counts as offline once probeTimeoutMs (1500 here) runs out.
    QTest::newRow("ping hangs") << int(StandInPing::Hang) << false;
    // When no ping can be started, the network is taken as online.
    QTest::newRow("no ping to start") << int(StandInPing::Missing) << true;
}

void TestNetworkManager::probe()
{
    QFETCH(int, behaviour);
    QFETCH(bool, online);

    ping->setBehaviour(StandInPing::Behaviour(behaviour));
    AppConfig probeConfig = config();
    probeConfig.probeTimeoutMs = 1500;
    NetworkManager manager(probeConfig);
    const int runsBefore = ping->runCount();

    QCOMPARE(manager.isOnline(), online);

    // A missing program never runs, so there is no run count or arguments to check.
    if (behaviour == StandInPing::Missing)
        return;
    // isOnline runs the probe exactly once.
    QCOMPARE(ping->runCount(), runsBefore + 1);
    QCOMPARE(ping->lastArguments().constLast(), probeHost);
    if (behaviour == StandInPing::Hang) {
        // After isOnline returns, the hanging probe process must no longer exist.
        QVERIFY2(!StandInPing::isRunning(ping->lastPid()), "the hanging probe was not ended");
    }
}

// A "ping" in the working directory (the installation folder, which users can write to) is
// not what the probe runs: Windows would look there before System32.
void TestNetworkManager::plantedPingNotRun()
{
#ifndef Q_OS_WIN
    // The check is skipped outside Windows, where the working directory is not searched.
    QSKIP("only Windows looks for a program in the working directory");
#endif
    ping->setBehaviour(StandInPing::Online);
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(ping->directory()));
    // Restores the working directory even when a check below returns early.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    AppConfig systemPing = config();
    systemPing.probeProgram.clear();
    systemPing.probeTimeoutMs = 3000;
    NetworkManager manager(systemPing);
    const int runsBefore = ping->runCount();

    manager.isOnline();

    QCOMPARE(ping->runCount(), runsBefore);
}

void TestNetworkManager::untrustedCertificateFails()
{
    TestHttpsServer untrusted(TestHttpsServer::Certificate::Untrusted);
    QVERIFY2(untrusted.errorText().isEmpty(), qPrintable(untrusted.errorText()));
    server->on("GET", versionPath, TestResponse::ok("20010101\n"));
    untrusted.on("GET", versionPath, TestResponse::ok("20010101\n"));
    NetworkManager manager(config());
    const QString file = QString::fromLatin1(versionPath);

    // The trusted server's answer is read, so a failure below can only come from the certificate.
    QCOMPARE(manager.fetchLines(server->baseUrl() + file),
             QStringList { QStringLiteral("20010101") });
    // The untrusted server gives an empty list, and lastFetchFailed separates that from an empty
    // file.
    QCOMPARE(manager.fetchLines(untrusted.baseUrl() + file), QStringList());
    QVERIFY(manager.lastFetchFailed());
    // The request never reached the untrusted server: it was rejected during the handshake.
    QCOMPARE(untrusted.requestCount(), 0);
}

// The compiled-in roots are read on a thread of their own at start-up; a connection made at
// once must still trust them, beside the system's.
void TestNetworkManager::compiledTrustIsAwaited()
{
    // The compiled-in roots are parsed from the build macro, the same PEM data the program trusts.
    const QList<QSslCertificate> compiled = QSslCertificate::fromData(
        QByteArrayLiteral(ZALVO_TRUSTED_CA_PEM), QSsl::Pem);
    // A build with no compiled-in certificates has nothing to check here.
    if (compiled.isEmpty())
        QSKIP("built without a compiled-in CA");
    // Reads are made at once after installing, with no wait first, to show the connection
    // configuration already holds the compiled roots.
    installCompiledTrust();
    const QList<QSslCertificate> trusted = trustedConfiguration().caCertificates();
    for (const QSslCertificate &certificate : compiled)
        QVERIFY(trusted.contains(certificate));
    // At least two certificates beyond the compiled ones means the system roots were kept
    // alongside them, not replaced.
    QVERIFY(trusted.size() > compiled.size() + 1);
    // Called only after the checks, so they had to pass without waiting for the load.
    waitForCompiledTrust();
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestNetworkManager)
#include "tst_networkmanager.moc"
