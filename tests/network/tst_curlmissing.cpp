/*
 * Runs the transfer queue with libcurl pointed at a path that does not exist, and checks that both
 * queued files fail and are each reported once through fileFinished, with no request reaching the
 * server and nothing left in the target folder, hidden entries included. initTestCase must set the
 * library path before anything asks CurlApi for it.
 */
#include "common/testfiles.h"
#include "common/testhttpsserver.h"
#include "network/curlapi.h"
#include "network/transferqueue.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(TransferOutcome)

// libcurl is loaded when the first file is fetched, not with the program: without it the
// program still starts, and every content file fails, each reported, none half-written.
class TestCurlMissing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesFailWithoutLibrary();

private:
    TmpDirSandbox tmpDir;
};

void TestCurlMissing::initTestCase()
{
    QVERIFY(tmpDir.isValid());
    CurlApi::setLibraryForTesting(tmpDir.path() + QStringLiteral("/missing/libcurl.so.4"));
}

void TestCurlMissing::filesFailWithoutLibrary()
{
    TestHttpsServer server;
    QVERIFY2(server.errorText().isEmpty(), qPrintable(server.errorText()));
    server.on("GET", "/c/a.mp4", TestResponse::ok("content"));
    server.on("GET", "/c/b.mp4", TestResponse::ok("content"));
    QTemporaryDir folderDir;
    QVERIFY(folderDir.isValid());
    const QString folder = folderDir.path() + QLatin1Char('/');

    TransferQueue queue { AppConfig() };
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    // The load failure must log this warning, and ignoreMessage also fails the test if the warning
    // never appears.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^libcurl cannot be loaded")));
    for (const char *path : { "/c/a.mp4", "/c/b.mp4" })
        queue.enqueue(folder, QUrl(server.baseUrl() + QLatin1String(path)));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 5000);

    for (const QList<QVariant> &arguments : qAsConst(finished))
        QCOMPARE(int(arguments.at(0).value<TransferResult>().outcome),
                 int(TransferOutcome::Failed));
    QVERIFY(!CurlApi::get());
    // No transfer began, so the server saw no request.
    QCOMPARE(server.requestCount(), 0);
    QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

QTEST_GUILESS_MAIN(TestCurlMissing)
#include "tst_curlmissing.moc"
