/*
 * Drives Downloader against a local HTTPS test server to check which downloads are refused before
 * any request, what each kind of server reply leaves in the target folder, cancelling, resuming
 * from a kept partial file, and that large files stream to disk. init gives every test a fresh
 * server and an empty target folder. targetsSeen then fetches a marker file elsewhere, so the
 * server's request log can show that no stray request was made. Partial bytes live in a .partial
 * entry that contentEntries hides and entries shows, so a success must leave only the finished
 * file.
 */
#include "common/testfiles.h"
#include "common/testhttpsserver.h"
#include "network/downloader.h"
#include "network/transferqueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// System and hidden entries are listed too, sorted by name so comparisons do not depend on
// directory order.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What the folder shows under content names: partial files are kept aside.
QStringList contentEntries(const QString &folder)
{
    QStringList names = entries(folder);
    names.removeAll(QStringLiteral(".partial"));
    return names;
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The i / 251 term shifts the byte pattern every 251 bytes, so it does not simply repeat every
    // 256; e.g. i = 251 gives (1757 + 1) & 0xff = 222.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Deterministic noise, so that a shifted or repeated block cannot pass.
bool writeNoiseFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The shift sequence carries on across blocks, so no two megabytes are alike.
    quint64 state = 0x9e3779b97f4a7c15ULL;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // Only whole 1 MiB blocks are written, so the size rounds up to the next MiB; the tests pass 1
    // MiB and 64 MiB.
    for (qint64 written = 0; written < size; written += block.size()) {
        // Each block is filled as 8-byte words, 131072 of them per MiB.
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block) != block.size())
            return false;
    }
    return true;
}

// Offset of the first difference, -1 when both files hold the same bytes.
qint64 firstDifference(const QString &expectedPath, const QString &actualPath)
{
    QFile expected(expectedPath);
    QFile actual(actualPath);
    // A file that cannot be opened reports offset 0, which never equals the -1 the tests expect.
    if (!expected.open(QIODevice::ReadOnly) || !actual.open(QIODevice::ReadOnly))
        return 0;
    for (qint64 offset = 0;;) {
        const QByteArray a = expected.read(1024 * 1024);
        const QByteArray b = actual.read(1024 * 1024);
        // When one file ends first, the scan stops where the shorter chunk ends: a 10-byte
        // expected file against 8 matching bytes returns 8.
        if (a != b) {
            int i = 0;
            while (i < a.size() && i < b.size() && a.at(i) == b.at(i))
                ++i;
            return offset + i;
        }
        // Equal chunks are empty only when both files ended at the same offset.
        if (a.isEmpty())
            return -1;
        offset += a.size();
    }
}

// A sanitizer keeps freed memory in quarantine, so the peak says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoryIsMeasurable = false;
#else
constexpr bool memoryIsMeasurable = true;
#endif

// Peak resident memory since the last reset, in bytes; -1 where the system cannot tell.
qint64 residentPeak()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The VmHWM value is in kB, e.g. "VmHWM:    1234 kB" gives 1234 * 1024 bytes.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

qint64 resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 to clear_refs resets the peak resident size to the current one; on
    // failure the caller gets -1 and skips the memory check.
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    clear.close();
    return residentPeak();
}

} // namespace

class TestDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void refusedWithoutRequest_data();
    void refusedWithoutRequest();
    void presentTargetSkipped();
    void unwritableFolder();
    void outcome_data();
    void outcome();
    void cancelDuringStalledTransfer();
    void cancelWhenIdle();
    void leftoverPartialResumed();
    void largeFileStreamsToDisk();

private:
    QUrl url(const QString &path) const;
    // Downloads a marker file elsewhere and returns the paths the server has seen,
    // so that a request that should not exist would have arrived by then.
    QList<QByteArray> targetsSeen();

    TmpDirSandbox tmpDir;
    // Recreated in init, so each test gets its own server with a /marker route and its own empty
    // folder.
    std::unique_ptr<TestHttpsServer> server;
    std::unique_ptr<QTemporaryDir> folderDir;
    QString folder; // the target folder, with its trailing "/"
};

void TestDownloader::initTestCase()
{
    QVERIFY(tmpDir.isValid());
}

void TestDownloader::init()
{
    server = std::make_unique<TestHttpsServer>();
    QVERIFY2(server->errorText().isEmpty(), qPrintable(server->errorText()));
    server->on("GET", "/marker", TestResponse::ok("marker"));
    folderDir = std::make_unique<QTemporaryDir>();
    QVERIFY(folderDir->isValid());
    folder = folderDir->path() + QLatin1Char('/');
}

QUrl TestDownloader::url(const QString &path) const
{
    // TolerantMode lets test paths hold raw spaces and accents, which QUrl percent-encodes as the
    // server receives them: "mi canción.mp4" arrives as mi%20canci%C3%B3n.mp4.
    return QUrl(server->baseUrl() + path, QUrl::TolerantMode);
}

QList<QByteArray> TestDownloader::targetsSeen()
{
    QTemporaryDir elsewhere;
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);
    // If the folder or the marker download fails, the log is returned without waiting, and the
    // caller's comparison then fails.
    if (elsewhere.isValid()
        && downloader.download(elsewhere.path() + QLatin1Char('/'), url(QStringLiteral("/marker"))))
        finished.wait(10000);
    QList<QByteArray> targets;
    for (const RecordedRequest &request : server->requests())
        targets.append(request.target);
    return targets;
}

void TestDownloader::refusedWithoutRequest_data()
{
    QTest::addColumn<bool>("emptyFolder");
    QTest::addColumn<QString>("path"); // empty: an empty URL
    QTest::addColumn<bool>("nameRejected");

    QTest::newRow("empty folder") << true << QStringLiteral("/videos/a.mp4") << false;
    QTest::newRow("empty URL") << false << QString() << false;
    QTest::newRow("encoded slash") << false << QStringLiteral("/videos/..%2Fescape.mp4") << true;
    QTest::newRow("encoded backslash")
        << false << QStringLiteral("/videos/..%5Cescape.mp4") << true;
    QTest::newRow("backslash") << false << QStringLiteral("/videos/..\\escape.mp4") << true;
    QTest::newRow("NUL") << false << QStringLiteral("/videos/a%00.mp4") << true;
    QTest::newRow("URL ending in /") << false << QStringLiteral("/videos/") << true;
    QTest::newRow("parent folder") << false << QStringLiteral("/videos/..") << true;
    QTest::newRow("encoded parent folder") << false << QStringLiteral("/videos/%2E%2E") << true;
}

void TestDownloader::refusedWithoutRequest()
{
    QFETCH(bool, emptyFolder);
    QFETCH(QString, path);
    QFETCH(bool, nameRejected);

    // The marker falls through to its own route; any other path gets a body, so a download that
    // went ahead would show in the request log and in the folder.
    server->setHandler([](const RecordedRequest &request) -> std::optional<TestResponse> {
        if (request.path() == "/marker")
            return std::nullopt;
        return TestResponse::ok("must not be fetched");
    });
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);

    // An empty folder or an empty URL is refused without counting as a rejected name, which the
    // nameRejected column tells apart.
    QVERIFY(!downloader.download(emptyFolder ? QString() : folder,
                                 path.isEmpty() ? QUrl() : url(path)));
    QCOMPARE(finished.count(), 1); // before returning
    QCOMPARE(downloader.lastNameRejected(), nameRejected);
    QVERIFY(!downloader.lastDownloadSucceeded());

    // Only the marker reached the server, and the refusal emitted no second finished signal later
    // on.
    QCOMPARE(targetsSeen(), QList<QByteArray> { "/marker" });
    QCOMPARE(finished.count(), 1);
    QCOMPARE(entries(folder), QStringList());
    // The name ../escape.mp4 would land beside the folder, so nothing may appear there.
    QVERIFY(!QFileInfo::exists(folderDir->path() + QStringLiteral("/../escape.mp4")));
}

void TestDownloader::presentTargetSkipped()
{
    server->on("GET", "/videos/a.mp4", TestResponse::ok("new content"));
    QVERIFY(writeFile(folder + QStringLiteral("a.mp4"), "old content"));
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);

    // An existing file counts as done: success is reported at once, with no request made and the
    // old content untouched.
    QVERIFY(downloader.download(folder, url(QStringLiteral("/videos/a.mp4"))));
    QCOMPARE(finished.count(), 1); // before returning
    QVERIFY(downloader.lastDownloadSucceeded());

    QCOMPARE(targetsSeen(), QList<QByteArray> { "/marker" });
    QCOMPARE(entries(folder), QStringList { QStringLiteral("a.mp4") });
    QCOMPARE(readFile(folder + QStringLiteral("a.mp4")), QByteArray("old content"));
}

void TestDownloader::unwritableFolder()
{
    server->on("GET", "/videos/a.mp4", TestResponse::ok("content"));
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);

    // A folder that does not exist fails without a request and, unlike the refusals above, without
    // any finished signal.
    QVERIFY(!downloader.download(folder + QStringLiteral("missing/"),
                                 url(QStringLiteral("/videos/a.mp4"))));
    QVERIFY(!downloader.lastDownloadSucceeded());
    QVERIFY(!downloader.lastNameRejected());
    QCOMPARE(targetsSeen(), QList<QByteArray> { "/marker" });
    QCOMPARE(finished.count(), 0);
}

void TestDownloader::outcome_data()
{
    QTest::addColumn<QString>("path"); // as passed to the downloader
    QTest::addColumn<QByteArray>("served"); // as the server receives it
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QString>("fileName"); // empty: no file is left
    QTest::addColumn<QByteArray>("content");

    // 300 KiB sent in 16 KiB chunks 2 ms apart, so the body arrives in 19 pieces.
    const QByteArray body = pattern(300 * 1024);
    TestResponse pieces = TestResponse::ok(body, "video/mp4");
    pieces.chunkSize = 16 * 1024;
    pieces.chunkDelayMs = 2;
    QTest::newRow("complete, in pieces")
        << QStringLiteral("/videos/clip.mp4") << QByteArray("/videos/clip.mp4") << pieces
        << QStringLiteral("clip.mp4") << body;
    QTest::newRow("encoded space")
        << QStringLiteral("/videos/my%20clip.mp4") << QByteArray("/videos/my%20clip.mp4")
        << TestResponse::ok("spaced") << QStringLiteral("my clip.mp4") << QByteArray("spaced");
    QTest::newRow("plain space and accent")
        << QStringLiteral("/videos/mi canci\u00f3n.mp4")
        << QByteArray("/videos/mi%20canci%C3%B3n.mp4") << TestResponse::ok("accented")
        << QStringLiteral("mi canci\u00f3n.mp4") << QByteArray("accented");
    // The file takes its name from the requested URL, not from the redirect target real.bin.
    QTest::newRow("redirect followed")
        << QStringLiteral("/videos/moved.mp4") << QByteArray("/videos/moved.mp4")
        << TestResponse::redirect("/elsewhere/real.bin") << QStringLiteral("moved.mp4")
        << QByteArray("redirected body");
    QTest::newRow("HTTP 404") << QStringLiteral("/videos/gone.mp4")
                              << QByteArray("/videos/gone.mp4")
                              << TestResponse::error(404, "not here") << QString() << QByteArray();
    QTest::newRow("HTTP 500") << QStringLiteral("/videos/gone.mp4")
                              << QByteArray("/videos/gone.mp4") << TestResponse::error(500, "oops")
                              << QString() << QByteArray();
    // 500 bytes of an announced 1000, then the connection closes.
    TestResponse closedEarly = TestResponse::ok(pattern(500));
    closedEarly.contentLength = 1000;
    closedEarly.closeAfterBody = true;
    QTest::newRow("connection closed mid-body")
        << QStringLiteral("/videos/cut.mp4") << QByteArray("/videos/cut.mp4") << closedEarly
        << QString() << QByteArray();
    // A reply that ends cleanly, yet short of the length it announced.
    TestResponse shortBody = TestResponse::ok(pattern(500));
    shortBody.contentLength = 1000;
    shortBody.chunkedTransfer = true;
    QTest::newRow("body shorter than Content-Length")
        << QStringLiteral("/videos/cut.mp4") << QByteArray("/videos/cut.mp4") << shortBody
        << QString() << QByteArray();
    // Chunked, with no length announced; the end of the chunks marks completion.
    TestResponse chunked = TestResponse::ok(pattern(5000));
    chunked.chunkedTransfer = true;
    chunked.chunkSize = 1000;
    QTest::newRow("chunked, no length")
        << QStringLiteral("/videos/chunked.mp4") << QByteArray("/videos/chunked.mp4") << chunked
        << QStringLiteral("chunked.mp4") << pattern(5000);
    QTest::newRow("connection dropped")
        << QStringLiteral("/videos/cut.mp4") << QByteArray("/videos/cut.mp4")
        << TestResponse::drop() << QString() << QByteArray();
}

void TestDownloader::outcome()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, served);
    QFETCH(TestResponse, answer);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);

    server->on("GET", served, answer);
    server->on("GET", "/elsewhere/real.bin", TestResponse::ok("redirected body"));
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);

    QVERIFY(downloader.download(folder, url(path)));
    QVERIFY(finished.wait(20000));

    QCOMPARE(finished.count(), 1);
    QCOMPARE(downloader.lastDownloadSucceeded(), !fileName.isEmpty());
    if (fileName.isEmpty()) {
        // A failure may leave bytes under .partial, so only content names must be absent; a
        // success must leave just the file, with no .partial entry.
        QCOMPARE(contentEntries(folder), QStringList());
    } else {
        QCOMPARE(entries(folder), QStringList { fileName });
        QCOMPARE(readFile(folder + fileName), content);
    }
    // The first request's target shows how the path was encoded on the wire.
    QCOMPARE(server->requests().constFirst().target, served);
}

void TestDownloader::cancelDuringStalledTransfer()
{
    TestResponse stalled = TestResponse::ok(pattern(64 * 1024));
    stalled.contentLength = 1024 * 1024;
    stalled.hangAfterBody = true;
    // With an ETag on the reply, the 64 KiB already received are expected to stay in the partial
    // file after cancelling.
    stalled.headers.append({ QByteArrayLiteral("ETag"), QByteArrayLiteral("\"v1\"") });
    server->on("GET", "/videos/slow.mp4", stalled);
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);
    QSignalSpy progress(&downloader, &Downloader::updateDownloadProgress);

    QVERIFY(downloader.download(folder, url(QStringLiteral("/videos/slow.mp4"))));
    // Waits until every byte sent has been reported, so the cancel lands while the transfer is
    // stalled, not while it is still receiving.
    QTRY_VERIFY_WITH_TIMEOUT(
        !progress.isEmpty() && progress.constLast().at(0).toLongLong() == 64 * 1024, 20000);
    QCOMPARE(finished.count(), 0);

    downloader.cancelDownload();
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!downloader.lastDownloadSucceeded());
    QCOMPARE(contentEntries(folder), QStringList());
    // Kept for the next download of it.
    QCOMPARE(QFileInfo(TransferQueue::partialFile(folder, QStringLiteral("slow.mp4"))).size(),
             qint64(64 * 1024));

    // A second cancel with nothing running must do nothing: no new finished signal, and the server
    // log holds only slow.mp4 and the marker.
    downloader.cancelDownload();
    QCOMPARE(targetsSeen().count(), 2);
    QCOMPARE(finished.count(), 1);
}

void TestDownloader::cancelWhenIdle()
{
    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);
    // Cancelling before any download emits nothing.
    downloader.cancelDownload();
    QCOMPARE(finished.count(), 0);

    // Still usable afterwards.
    server->on("GET", "/videos/a.mp4", TestResponse::ok("content"));
    QVERIFY(downloader.download(folder, url(QStringLiteral("/videos/a.mp4"))));
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(readFile(folder + QStringLiteral("a.mp4")), QByteArray("content"));
}

// A transfer cut short leaves its bytes aside; the next download of the file asks only for
// the rest and completes it, leaving nothing aside.
void TestDownloader::leftoverPartialResumed()
{
    QTemporaryDir content;
    QVERIFY(content.isValid());
    const QString source = content.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(writeNoiseFile(source, 1024 * 1024));
    TestResponse cut = TestResponse::file(source);
    // The first reply drops after 300 KiB = 307200 bytes, and onSequence serves the full file for
    // the second request.
    cut.dropAfterBytes = 300 * 1024;
    server->onSequence("GET", "/videos/clip.mp4", { cut, TestResponse::file(source) });

    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);
    QVERIFY(downloader.download(folder, url(QStringLiteral("/videos/clip.mp4"))));
    QVERIFY(finished.wait(20000));
    QVERIFY(!downloader.lastDownloadSucceeded());
    QCOMPARE(contentEntries(folder), QStringList());

    const qint64 sentBefore = server->bodyBytesSent();
    QVERIFY(downloader.download(folder, url(QStringLiteral("/videos/clip.mp4"))));
    QVERIFY(finished.wait(20000));
    QVERIFY(downloader.lastDownloadSucceeded());
    QCOMPARE(entries(folder), QStringList { QStringLiteral("clip.mp4") });
    QCOMPARE(firstDifference(source, folder + QStringLiteral("clip.mp4")), qint64(-1));
    // The resumed request asks for byte 307200 onwards, and the server sends only the 1048576 -
    // 307200 = 741376 bytes left.
    QCOMPARE(server->requests().constLast().header("Range"), QByteArray("bytes=307200-"));
    QCOMPARE(server->bodyBytesSent() - sentBefore, qint64(1024 * 1024 - 300 * 1024));
}

// The file reaches the disk while it arrives, and memory does not grow with its size.
void TestDownloader::largeFileStreamsToDisk()
{
    // 64 MiB, large enough that holding it in memory would show in the peak.
    constexpr qint64 size = 64 * 1024 * 1024;
    QTemporaryDir content;
    QVERIFY(content.isValid());
    const QString source = content.filePath(QStringLiteral("big.bin"));
    QVERIFY(writeNoiseFile(source, size));
    server->serveDirectory("/content/", content.path());

    Downloader downloader;
    QSignalSpy finished(&downloader, &Downloader::signalFinishedDownload);
    qint64 lastReceived = 0;
    qint64 lastTotal = 0;
    qint64 largestLag = 0; // bytes received but not yet in the partial file
    const QString partial = TransferQueue::partialFile(folder, QStringLiteral("big.bin"));
    // Records the last progress pair and, until the download finishes, the largest gap between
    // bytes reported and bytes on disk.
    connect(
        &downloader, &Downloader::updateDownloadProgress, this, [&](qint64 received, qint64 total) {
            lastReceived = received;
            lastTotal = total;
            if (finished.isEmpty())
                // Once complete, the file is renamed from one name to the other.
                largestLag = qMax(largestLag,
                                  received
                                      - qMax(QFileInfo(partial).size(),
                                             QFileInfo(folder + QStringLiteral("big.bin")).size()));
        });

    // The peak is reset just before downloading, so its growth covers only this transfer.
    const qint64 peakBefore = resetResidentPeak();
    QVERIFY(downloader.download(folder, url(QStringLiteral("/content/big.bin"))));
    QVERIFY(finished.wait(180000));
    const qint64 peakGrowth = residentPeak() - peakBefore;

    QVERIFY(downloader.lastDownloadSucceeded());
    QCOMPARE(entries(folder), QStringList { QStringLiteral("big.bin") });
    QCOMPARE(QFileInfo(folder + QStringLiteral("big.bin")).size(), size);
    QCOMPARE(firstDifference(source, folder + QStringLiteral("big.bin")), qint64(-1));
    QCOMPARE(lastReceived, size);
    QCOMPARE(lastTotal, size);
    // At most 4 MiB may be received ahead of the disk, and resident growth must stay under a
    // quarter of the file, 16 MiB; the memory check is skipped where the peak cannot be read or
    // measured.
    QVERIFY2(largestLag < 4 * 1024 * 1024, qPrintable(QString::number(largestLag)));
    if (peakBefore > 0 && memoryIsMeasurable)
        QVERIFY2(peakGrowth < size / 4, qPrintable(QString::number(peakGrowth)));
}

QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
