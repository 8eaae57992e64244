#include "app/platform.h"
#include "common/testfiles.h"
#include "common/testhttpsserver.h"
#include "network/partialrecord.h"
#include "network/transferqueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#include <iterator>
#include <windows.h>
#endif

namespace {

constexpr qint64 clipSize = 1024 * 1024;
constexpr qint64 cutAt = 300 * 1024;

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Deterministic noise: a shifted, repeated or foreign block cannot pass for the original.
QByteArray noise(qint64 size, quint64 seed = 0x9e3779b97f4a7c15ULL)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        bytes[i] = char(seed);
    }
    return bytes;
}

TransferResult resultAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<TransferResult>();
}

} // namespace

// Readable outcomes in failed comparisons.
char *toString(TransferOutcome outcome)
{
    static const char *const names[] = { "Complete", "AlreadyPresent", "RefusedName", "NotFound",
                                         "Failed",   "NoSpace",        "Cancelled" };
    return qstrdup(names[int(outcome)]);
}

Q_DECLARE_METATYPE(TransferOutcome)
Q_DECLARE_METATYPE(Platform::FlushResult)

namespace {

// What a flush of file data ends with while a test makes it fail: every flush, or only
// those of files whose name ends with failingName when that is set.
Platform::FlushResult failingFlush = Platform::FlushResult::Done;
QString failingName;
// A flush of a file whose name ends with this takes a while.
QString slowName;

// The path of the file open as handle, with "/" as separator.
QString pathOfHandle(int handle)
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(_get_osfhandle(handle)),
                                                   buffer, DWORD(std::size(buffer)),
                                                   FILE_NAME_NORMALIZED);
    return QDir::fromNativeSeparators(
        QString::fromWCharArray(buffer, length < std::size(buffer) ? int(length) : 0));
#else
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/") + QString::number(handle));
#endif
}

Platform::FlushResult failFlush(int handle)
{
    const QString path = pathOfHandle(handle);
    if (!slowName.isEmpty() && path.endsWith(slowName))
        QThread::msleep(100);
    if (failingName.isEmpty() || path.endsWith(failingName))
        return failingFlush;
    return Platform::FlushResult::Done;
}

// The free space the engine sees through spaceDisk(); -1: unknown.
qint64 freeSpace = -1;

qint64 fixedFreeSpace(const QString &)
{
    return freeSpace;
}

bool failFolderFlush(const QString &)
{
    return false;
}

TransferDisk spaceDisk()
{
    TransferDisk disk;
    disk.freeBytes = &fixedFreeSpace;
    return disk;
}

// The disk as the engine sees it while a test makes flushes fail.
TransferDisk failingDisk()
{
    TransferDisk disk;
    disk.syncFile = &failFlush;
    disk.syncFiles = nullptr;
    return disk;
}

} // namespace

class TestTransferQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetchesSeveralAtOnce();
    void connectionReused();
    void presentFileNotFetched();
    void nameTakenMeanwhileKept();
    void refusedNameNeverRequested_data();
    void refusedNameNeverRequested();
    void resumeAfterCut_data();
    void resumeAfterCut();
    void partialCutBackToItsRecord_data();
    void partialCutBackToItsRecord();
    void largeFileResumedAtAnyByte();
    void longPathResumedAndRemoved();
    void namesClearOfRecords();
    void earlierPartialsTakenOver();
    void writeFailureNeverComplete_data();
    void writeFailureNeverComplete();
    void transientFailureRetried_data();
    void transientFailureRetried();
    void dropsWithProgressDoNotUseUpRetries();
    void finalAnswerNotRetried_data();
    void finalAnswerNotRetried();
    void lowSpeedRule_data();
    void lowSpeedRule();
    void diskSpaceChecked_data();
    void diskSpaceChecked();
    void encodedBodyRefused_data();
    void encodedBodyRefused();
    void untrustedCertificateFails();
    void redirectOnlyToHttps();
    void cancelWithSeveralInFlight();
    void destructionIsBounded();
    void plantedLinkNotWrittenThrough_data();
    void plantedLinkNotWrittenThrough();
    void plantedPartialFolderReplaced_data();
    void plantedPartialFolderReplaced();
    void stalePartialsRemoved_data();
    void stalePartialsRemoved();
    void progressPaced();
    void stalledLineShownStalled();
    void flushFailureNeverComplete_data();
    void flushFailureNeverComplete();
    void flushFailureOfOneAmongSeveral();
    void folderFlushFailureNeverComplete();
    void wholeAnswerGetsThePartialsSpaceBack_data();
    void wholeAnswerGetsThePartialsSpaceBack();
    void wholePartialFetchedAgain();
    void partialFolderKeptWhileFolderRuns();

private:
    AppConfig config() const;
    QUrl url(const QByteArray &path) const;
    QString partial(const QString &name) const;
    // Writes f0.bin, f1.bin, ... of noise into the content folder; their names, or fewer
    // when one cannot be written.
    QStringList writeContentFiles(int count, qint64 size);
    // Serves the clip at path: cut after cutAt bytes first, whole afterwards.
    void serveClipCutOnce(const QByteArray &path);
    // One enqueue, waited for.
    TransferResult fetch(TransferQueue &queue, const QByteArray &path, int timeoutMs = 20000);

    TmpDirSandbox tmpDir;
    std::unique_ptr<TestHttpsServer> server;
    std::unique_ptr<QTemporaryDir> folderDir;
    std::unique_ptr<QTemporaryDir> contentDir;
    QString folder; // the target folder, with its trailing "/"
    QString clipPath; // clipSize bytes of noise served by the tests
};

void TestTransferQueue::initTestCase()
{
    QVERIFY(tmpDir.isValid());
}

void TestTransferQueue::init()
{
    server = std::make_unique<TestHttpsServer>();
    QVERIFY2(server->errorText().isEmpty(), qPrintable(server->errorText()));
    folderDir = std::make_unique<QTemporaryDir>();
    contentDir = std::make_unique<QTemporaryDir>();
    QVERIFY(folderDir->isValid() && contentDir->isValid());
    folder = folderDir->path() + QLatin1Char('/');
    clipPath = contentDir->filePath(QStringLiteral("clip.bin"));
    QVERIFY(writeFile(clipPath, noise(clipSize)));
}

// Handlers and slots of a test refer to its locals: the server goes with it.
void TestTransferQueue::cleanup()
{
    server.reset();
    folderDir.reset();
    contentDir.reset();
}

AppConfig TestTransferQueue::config() const
{
    AppConfig config;
    config.retryPausesMs = {};
    config.lowSpeedFloorBytesPerSecond = 1;
    config.lowSpeedWindowMs = 60000;
    config.diskSpaceMarginBytes = 0;
    config.transfersInFlight = 4;
    return config;
}

QUrl TestTransferQueue::url(const QByteArray &path) const
{
    return QUrl(server->baseUrl() + QString::fromLatin1(path), QUrl::TolerantMode);
}

QString TestTransferQueue::partial(const QString &name) const
{
    return TransferQueue::partialFile(folder, name);
}

QStringList TestTransferQueue::writeContentFiles(int count, qint64 size)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        if (!writeFile(contentDir->filePath(name), noise(size, quint64(i + 1))))
            break;
        names.append(name);
    }
    return names;
}

void TestTransferQueue::serveClipCutOnce(const QByteArray &path)
{
    TestResponse cut = TestResponse::file(clipPath);
    cut.dropAfterBytes = cutAt;
    server->onSequence("GET", path, { cut, TestResponse::file(clipPath) });
}

TransferResult TestTransferQueue::fetch(TransferQueue &queue, const QByteArray &path, int timeoutMs)
{
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    queue.enqueue(folder, url(path));
    if (!finished.wait(timeoutMs))
        return {};
    return resultAt(finished, 0);
}

// Up to transfersInFlight files at once, never more; one failing file does not hold back
// the others; nothing is left aside once they are in place.
void TestTransferQueue::fetchesSeveralAtOnce()
{
    const QStringList names = writeContentFiles(6, 64 * 1024);
    QCOMPARE(names.size(), 6);
    for (const QString &name : names) {
        TestResponse slow = TestResponse::file(contentDir->filePath(name));
        slow.chunkSize = 8 * 1024;
        slow.chunkDelayMs = 50;
        server->on("GET", "/c/" + name.toLatin1(), slow);
    }
    server->on("GET", "/c/missing.bin", TestResponse::error(404));

    TransferQueue queue(config());
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    for (const QString &name : qAsConst(names))
        queue.enqueue(folder, url("/c/" + name.toLatin1()));
    queue.enqueue(folder, url("/c/missing.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 7, 20000);

    for (int i = 0; i < finished.count(); ++i) {
        const TransferResult result = resultAt(finished, i);
        QCOMPARE(result.folder, folder);
        QCOMPARE(result.outcome,
                 result.url.path().endsWith(QLatin1String("missing.bin"))
                     ? TransferOutcome::NotFound
                     : TransferOutcome::Complete);
    }
    QCOMPARE(server->peakOpenRequests(), 4);
    QCOMPARE(entries(folder), names);
    for (const QString &name : qAsConst(names))
        QCOMPARE(readFile(folder + name), readFile(contentDir->filePath(name)));
}

// One file after another over the same kept-alive connection.
void TestTransferQueue::connectionReused()
{
    server->serveDirectory("/c/", contentDir->path());
    AppConfig settings = config();
    settings.transfersInFlight = 1;
    TransferQueue queue(settings);
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    const QStringList names = writeContentFiles(3, 1000);
    QCOMPARE(names.size(), 3);
    for (const QString &name : names)
        queue.enqueue(folder, url("/c/" + name.toLatin1()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 20000);

    for (int i = 0; i < 3; ++i)
        QCOMPARE(resultAt(finished, i).outcome, TransferOutcome::Complete);
    QCOMPARE(server->requestCount(), 3);
    QCOMPARE(server->connectionCount(), 1);
}

void TestTransferQueue::presentFileNotFetched()
{
    server->on("GET", "/c/a.mp4", TestResponse::ok("new content"));
    QVERIFY(writeFile(folder + QStringLiteral("a.mp4"), "old content"));
    TransferQueue queue(config());
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);

    queue.enqueue(folder, url("/c/a.mp4"));
    QCOMPARE(finished.count(), 0); // never from inside enqueue
    QVERIFY(finished.wait(5000));
    QCOMPARE(resultAt(finished, 0).outcome, TransferOutcome::AlreadyPresent);
    QCOMPARE(server->requestCount(), 0);
    QCOMPARE(readFile(folder + QStringLiteral("a.mp4")), QByteArray("old content"));
}

// The finished file takes its name only if nothing stands there by then.
void TestTransferQueue::nameTakenMeanwhileKept()
{
    TestResponse slow = TestResponse::file(clipPath);
    slow.chunkSize = 128 * 1024;
    slow.chunkDelayMs = 50;
    server->on("GET", "/c/clip.bin", slow);
    TransferQueue queue(config());
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    queue.enqueue(folder, url("/c/clip.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(server->bodyBytesSent() > 0, 20000);
    QVERIFY(writeFile(folder + QStringLiteral("clip.bin"), "placed meanwhile"));

    QVERIFY(finished.wait(20000));
    QCOMPARE(resultAt(finished, 0).outcome, TransferOutcome::AlreadyPresent);
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), QByteArray("placed meanwhile"));
    QCOMPARE(entries(folder), QStringList { QStringLiteral("clip.bin") });
}

void TestTransferQueue::refusedNameNeverRequested_data()
{
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("encoded slash") << QByteArray("/c/..%2Fescape.mp4");
    QTest::newRow("encoded backslash") << QByteArray("/c/..%5Cescape.mp4");
    QTest::newRow("NUL") << QByteArray("/c/a%00.mp4");
    QTest::newRow("empty") << QByteArray("/c/");
    QTest::newRow("dot") << QByteArray("/c/%2E");
    QTest::newRow("dot dot") << QByteArray("/c/%2E%2E");
    QTest::newRow("partial folder") << QByteArray("/c/.partial");
    QTest::newRow("partial folder as Windows reads it") << QByteArray("/c/.PARTIAL.%20.");
    // Names a Windows installation cannot hold as they are.
    QTest::newRow("device name") << QByteArray("/c/CON.mp4");
    QTest::newRow("colon") << QByteArray("/c/a.mp4%3Aoculto");
    QTest::newRow("trailing dot") << QByteArray("/c/a.mp4.");
}

void TestTransferQueue::refusedNameNeverRequested()
{
    QFETCH(QByteArray, path);

    server->setHandler([](const RecordedRequest &) { return TestResponse::ok("must not come"); });
    TransferQueue queue(config());
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    queue.enqueue(folder, url(path));
    QCOMPARE(finished.count(), 0);
    // A file after it: had the refused one been requested, the server would have seen it.
    queue.enqueue(folder, url("/c/marker"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);

    QCOMPARE(resultAt(finished, 0).outcome, TransferOutcome::RefusedName);
    QCOMPARE(server->requestCount(), 1);
    QCOMPARE(server->requests().constFirst().target, QByteArray("/c/marker"));
    QCOMPARE(entries(folder), QStringList { QStringLiteral("marker") });
    QVERIFY(!QFileInfo::exists(folderDir->path() + QStringLiteral("/../escape.mp4")));
}

void TestTransferQueue::resumeAfterCut_data()
{
    QTest::addColumn<bool>("rangesIgnored");
    QTest::addColumn<bool>("changedOnServer");
    QTest::addColumn<bool>("validatorDropped"); // the rest comes without ETag or Last-Modified
    QTest::addColumn<int>("requests");
    QTest::addColumn<qint64>("bytesSent"); // by the server over the requests; -1: not counted
    QTest::addColumn<bool>("weakTag"); // the file is served with a weak ETag

    QTest::newRow("range honoured: only the rest")
        << false << false << false << 2 << clipSize << false;
    QTest::newRow("range ignored: from the start")
        << true << false << false << 2 << cutAt + clipSize << false;
    QTest::newRow("validator changed: from the start")
        << false << true << false << 2 << cutAt + clipSize << false;
    // Its bytes may be another version's: the file starts over rather than be spliced.
    QTest::newRow("rest without a validator: from the start")
        << false << false << true << 3 << qint64(-1) << false;
    // If-Range compares strongly: a weak tag cannot ask for the rest, the date can.
    QTest::newRow("weak tag: resumed by date") << false << false << false << 2 << clipSize << true;
}

// A cut transfer is retried from where it stopped, with the validator of its bytes; an
// answer of 200 instead of 206, or a 206 that does not show that validator, starts the file
// over.
void TestTransferQueue::resumeAfterCut()
{
    QFETCH(bool, rangesIgnored);
    QFETCH(bool, changedOnServer);
    QFETCH(bool, validatorDropped);
    QFETCH(int, requests);
    QFETCH(qint64, bytesSent);
    QFETCH(bool, weakTag);

    const QByteArray weak = "W/" + TestHttpsServer::etagOf(clipPath);
    const QByteArray validator = weakTag ? TestHttpsServer::lastModifiedOf(clipPath)
                                         : TestHttpsServer::etagOf(clipPath);
    QByteArray expected = readFile(clipPath);
    int received = 0;
    server->setRangesIgnored(rangesIgnored);
    server->setHandler([&](const RecordedRequest &request) -> std::optional<TestResponse> {
        TestResponse file = TestResponse::file(clipPath);
        if (weakTag)
            file.headers.append({ QByteArrayLiteral("ETag"), weak });
        if (++received == 1) {
            file.dropAfterBytes = cutAt;
            return file;
        }
        if (validatorDropped && request.hasHeader("Range")) {
            TestResponse rest = TestResponse::ok(noise(clipSize, 5).mid(int(cutAt)), "video/mp4");
            rest.status = 206;
            rest.headers.append({ QByteArrayLiteral("Content-Range"),
                                  "bytes " + QByteArray::number(cutAt) + '-'
                                      + QByteArray::number(clipSize - 1) + '/'
                                      + QByteArray::number(clipSize) });
            return rest;
        }
        if (changedOnServer && received == 2) {
            expected[0] = char(~expected.at(0));
            expected[int(cutAt) + 5] = char(~expected.at(int(cutAt) + 5));
            QFile changed(clipPath);
            if (changed.open(QIODevice::WriteOnly) && changed.write(expected) == expected.size())
                changed.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                    QFileDevice::FileModificationTime);
        }
        return file;
    });
    AppConfig settings = config();
    settings.retryPausesMs = { 50 };
    TransferQueue queue(settings);

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(server->requestCount(), requests);
    const RecordedRequest retry = server->requests().at(1);
    QCOMPARE(retry.header("Range"), QByteArray("bytes=307200-"));
    QCOMPARE(retry.header("If-Range"), validator);
    if (requests > 2)
        QVERIFY(!server->requests().constLast().hasHeader("Range"));
    if (bytesSent >= 0)
        QCOMPARE(server->bodyBytesSent(), bytesSent);
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), expected);
    QCOMPARE(entries(folder), QStringList { QStringLiteral("clip.bin") });
}

void TestTransferQueue::partialCutBackToItsRecord_data()
{
    QTest::addColumn<bool>("powerCut"); // else the process was killed
    QTest::addColumn<qint64>("partialSize"); // then
    QTest::addColumn<QByteArray>("range"); // asked for by the next attempt

    // Written after the last flush: garbage beyond the confirmed length.
    QTest::newRow("power cut, garbage tail")
        << true << cutAt + 100 * 1024 << QByteArray("bytes=307200-");
    // Less than the record confirms: nothing can be trusted.
    QTest::newRow("power cut, shorter than its record") << true << cutAt / 2 << QByteArray();
    // Without a new start of the machine every byte written is there, flushed or not.
    QTest::newRow("killed, bytes written after the record")
        << false << cutAt + 100 * 1024 << QByteArray("bytes=409600-");
    QTest::newRow("killed, shorter than its record") << false << cutAt / 2 << QByteArray();
}

// After a power cut the record's length, not the file's, says where to resume.
void TestTransferQueue::partialCutBackToItsRecord()
{
    QFETCH(bool, powerCut);
    QFETCH(qint64, partialSize);
    QFETCH(QByteArray, range);
    if (!powerCut && Platform::bootId().isEmpty())
        QSKIP("no start of the machine to tell from another");

    serveClipCutOnce("/c/clip.bin");
    TransferQueue queue(config());
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Failed);
    QCOMPARE(QFileInfo(partial(QStringLiteral("clip.bin"))).size(), cutAt);

    const QString recordPath = partial(QStringLiteral("clip.bin")) + QStringLiteral(".resume");
    if (powerCut) {
        // As if written before the machine started again.
        QByteArray record = readFile(recordPath);
        const int boot = record.indexOf("\nboot=");
        QVERIFY(boot > 0);
        record.truncate(boot);
        QVERIFY(writeFile(recordPath, record + "\nboot=another start\n"));
    }
    QFile damaged(partial(QStringLiteral("clip.bin")));
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    if (partialSize > cutAt) {
        // What a killed process wrote is the file's next bytes; a power cut leaves garbage.
        const int tailSize = int(partialSize - cutAt);
        const QByteArray tail = powerCut ? QByteArray(tailSize, '\xff')
                                         : readFile(clipPath).mid(int(cutAt), tailSize);
        QVERIFY(damaged.seek(cutAt));
        QCOMPARE(damaged.write(tail), partialSize - cutAt);
    } else {
        QVERIFY(damaged.resize(partialSize));
    }
    damaged.close();

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(server->requests().constLast().header("Range"), range);
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
}

// Beyond its first MiB a file is written in large aligned pieces; a cut and a resume at
// any byte, and a last piece of any length, keep every byte in its place.
void TestTransferQueue::largeFileResumedAtAnyByte()
{
    constexpr qint64 size = 5 * 1024 * 1024 + 123;
    constexpr qint64 cut = 1024 * 1024 + 4096 + 7;
    QVERIFY(writeFile(clipPath, noise(size, 11)));
    TestResponse first = TestResponse::file(clipPath);
    first.dropAfterBytes = cut;
    server->onSequence("GET", "/c/clip.bin", { first, TestResponse::file(clipPath) });
    TransferQueue queue(config());

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Failed);
    QCOMPARE(QFileInfo(partial(QStringLiteral("clip.bin"))).size(), cut);
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(server->requests().constLast().header("Range"), QByteArray("bytes=1052679-"));
    QCOMPARE(server->bodyBytesSent(), size);
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
}

// A content name that ends as a record's does cannot take another file's record, nor a
// record its partial file: both files resume.
// An installation deep in a user's folders and a long title make a name past 260
// characters, which Windows refuses unless it is written in its long form.
void TestTransferQueue::longPathResumedAndRemoved()
{
    const QString top = folder + QStringLiteral("Mis programas");
    folder = top + QLatin1Char('/');
    while (folder.size() < 200)
        folder += QStringLiteral("Música para la sesión del sábado/");
    QVERIFY(QDir().mkpath(folder));
    const QString name = QStringLiteral("Artista invitado - Cancion con un titulo muy largo en su "
                                        "version extendida del videoclip oficial.mp4");
    QVERIFY(QDir(folder).absoluteFilePath(name).size() > 280);
    const QByteArray path = "/c/" + QUrl::toPercentEncoding(name);
    serveClipCutOnce(path);
    AppConfig settings = config();
    settings.retryPausesMs = { 50 };
    TransferQueue queue(settings);

    QCOMPARE(fetch(queue, path).outcome, TransferOutcome::Complete);
    QCOMPARE(server->requestCount(), 2); // the rest, after the cut
    QCOMPARE(readFile(folder + name), readFile(clipPath));
    QCOMPARE(entries(folder), QStringList { name });
    QVERIFY(Platform::removeTree(top));
    QVERIFY(!QFileInfo::exists(top));
}

void TestTransferQueue::namesClearOfRecords()
{
    const QString other = contentDir->filePath(QStringLiteral("other.bin"));
    QVERIFY(writeFile(other, noise(clipSize, 3)));
    TestResponse cut = TestResponse::file(clipPath);
    cut.dropAfterBytes = cutAt;
    TestResponse otherCut = TestResponse::file(other);
    otherCut.dropAfterBytes = cutAt;
    server->onSequence("GET", "/c/clip%201.mp4", { cut, TestResponse::file(clipPath) });
    server->onSequence("GET", "/c/clip%201.mp4.resume", { otherCut, TestResponse::file(other) });
    TransferQueue queue(config());

    QCOMPARE(fetch(queue, "/c/clip%201.mp4").outcome, TransferOutcome::Failed);
    QCOMPARE(fetch(queue, "/c/clip%201.mp4.resume").outcome, TransferOutcome::Failed);
    QCOMPARE(fetch(queue, "/c/clip%201.mp4").outcome, TransferOutcome::Complete);
    QCOMPARE(server->requests().constLast().header("Range"), QByteArray("bytes=307200-"));
    QCOMPARE(fetch(queue, "/c/clip%201.mp4.resume").outcome, TransferOutcome::Complete);
    QCOMPARE(server->requests().constLast().header("Range"), QByteArray("bytes=307200-"));
    QCOMPARE(readFile(folder + QStringLiteral("clip 1.mp4")), readFile(clipPath));
    QCOMPARE(readFile(folder + QStringLiteral("clip 1.mp4.resume")), readFile(other));
    QCOMPARE(entries(folder),
             (QStringList { QStringLiteral("clip 1.mp4"), QStringLiteral("clip 1.mp4.resume") }));
}

// Partial files kept under their content names by earlier versions are moved to the
// engine's names when it first looks at the folder, and resumed; whatever else is there
// that the engine would not have written goes.
void TestTransferQueue::earlierPartialsTakenOver()
{
    const QString partials = TransferQueue::partialFolder(folder);
    const auto keepEarlier = [&](const QString &name, const QByteArray &path) {
        PartialRecord record;
        record.url = url(path);
        record.validator = TestHttpsServer::etagOf(clipPath);
        record.length = cutAt;
        record.boot = Platform::bootId();
        return writeFile(partials + name, readFile(clipPath).left(int(cutAt)))
            && record.write(partials + name + QStringLiteral(".resume"));
    };
    QVERIFY(keepEarlier(QStringLiteral("clip.bin"), "/c/clip.bin"));
    QVERIFY(keepEarlier(QStringLiteral("later.bin"), "/c/later.bin"));
    // Its record names another file.
    QVERIFY(keepEarlier(QStringLiteral("moved.bin"), "/c/another.bin"));
    QVERIFY(writeFile(partials + QStringLiteral("alone.bin"), "no record"));
    QVERIFY(writeFile(partials + QStringLiteral("gone.bin.resume"), "a record alone"));
    QVERIFY(writeFile(partials + QStringLiteral("x.resume.new"), "half a record"));
    server->on("GET", "/c/clip.bin", TestResponse::file(clipPath));
    TransferQueue queue(config());

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(server->requests().constLast().header("Range"), QByteArray("bytes=307200-"));
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
    const QString later
        = QFileInfo(TransferQueue::partialFile(folder, QStringLiteral("later.bin"))).fileName();
    QCOMPARE(entries(partials), (QStringList { later, later + QStringLiteral(".resume") }));
    QCOMPARE(PartialRecord::read(partials + later + QStringLiteral(".resume"))->url,
             url("/c/later.bin"));
}

void TestTransferQueue::writeFailureNeverComplete_data()
{
    QTest::addColumn<qint64>("limit"); // file size at which writes fail
    QTest::addColumn<bool>("announced"); // the length, by Content-Length

    QTest::newRow("in the first MiB") << qint64(512 * 1024) << true;
    QTest::newRow("in the large pieces") << qint64(3 * 1024 * 1024) << true;
    QTest::newRow("in the last piece") << qint64(5 * 1024 * 1024) << true;
    // No length to refuse it by up front, and no checkpoint written yet.
    QTest::newRow("in the large pieces, no length announced") << qint64(3 * 1024 * 1024) << false;
}

// A write that fails, whichever way it was written, stops the file as failed; nothing
// appears under its name, and a partial file is kept only with its record.
void TestTransferQueue::writeFailureNeverComplete()
{
    QFETCH(qint64, limit);
    QFETCH(bool, announced);

    QVERIFY(writeFile(clipPath, noise(5 * 1024 * 1024 + 123, 13)));
    TestResponse answer = TestResponse::file(clipPath);
    answer.chunkedTransfer = !announced;
    server->on("GET", "/c/clip.bin", answer);
    TransferResult result;
    {
        TransferQueue queue(config());
        FileSizeLimit sizeLimit;
        sizeLimit.apply(limit);
        if (!sizeLimit.applied)
            QSKIP("needs a file size limit");
        result = fetch(queue, "/c/clip.bin");
    }

    QCOMPARE(result.outcome, TransferOutcome::Failed);
    QCOMPARE(server->requestCount(), 1);
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("clip.bin")));
    const QString partialPath = partial(QStringLiteral("clip.bin"));
    const std::optional<PartialRecord> record = PartialRecord::read(partialPath
                                                                    + QStringLiteral(".resume"));
    QCOMPARE(QFileInfo::exists(partialPath), record.has_value());
    if (record) {
        QVERIFY(QFileInfo(partialPath).size() <= limit);
        QVERIFY(record->length <= QFileInfo(partialPath).size());
    }
}

void TestTransferQueue::transientFailureRetried_data()
{
    QTest::addColumn<QList<TestResponse>>("answers");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<QList<int>>("leastGapsMs"); // between the requests
    QTest::addColumn<TransferOutcome>("outcome");

    const TestResponse file = TestResponse::file(QString()); // filled in with the clip
    QTest::newRow("5xx, then the file")
        << QList<TestResponse> { TestResponse::error(503), TestResponse::error(500), file }
        << QList<int> { 300, 600 } << QList<int> { 300, 600 } << TransferOutcome::Complete;
    QTest::newRow("5xx beyond the retries")
        << QList<TestResponse> { TestResponse::error(503) } << QList<int> { 200, 200 }
        << QList<int> { 200, 200 } << TransferOutcome::Failed;
    QTest::newRow("429 with Retry-After longer than the pause")
        << QList<TestResponse> { TestResponse::tooManyRequests("1"), file } << QList<int> { 100 }
        << QList<int> { 1000 } << TransferOutcome::Complete;
    QTest::newRow("connection dropped, then the file")
        << QList<TestResponse> { TestResponse::drop(), file } << QList<int> { 300 }
        << QList<int> { 300 } << TransferOutcome::Complete;
}

// Each retry waits for its pause (or a longer Retry-After), measured on the server.
void TestTransferQueue::transientFailureRetried()
{
    QFETCH(QList<TestResponse>, answers);
    QFETCH(QList<int>, pauses);
    QFETCH(QList<int>, leastGapsMs);
    QFETCH(TransferOutcome, outcome);

    for (TestResponse &answer : answers) {
        if (answer.status == 200 && answer.kind == TestResponse::Kind::Answer)
            answer.filePath = clipPath;
    }
    server->onSequence("GET", "/c/clip.bin", answers);
    QElapsedTimer clock;
    QList<qint64> arrivals;
    connect(server.get(), &TestHttpsServer::requestReceived, this,
            [&] { arrivals.append(clock.elapsed()); });
    AppConfig settings = config();
    settings.retryPausesMs = pauses;
    TransferQueue queue(settings);

    clock.start();
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, outcome);
    QCOMPARE(arrivals.size(), leastGapsMs.size() + 1);
    for (int i = 0; i < leastGapsMs.size(); ++i) {
        const qint64 gap = arrivals.at(i + 1) - arrivals.at(i);
        QVERIFY2(gap >= leastGapsMs.at(i) && gap < leastGapsMs.at(i) + 3000,
                 qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap)));
    }
    if (outcome == TransferOutcome::Complete)
        QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
    else
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("clip.bin")));
}

// A connection cut every 1.5 MiB: each attempt moves the file on and resumes where the last
// stopped, so one retry allowed in a row still brings the file home.
void TestTransferQueue::dropsWithProgressDoNotUseUpRetries()
{
    const QString big = contentDir->filePath(QStringLiteral("big.bin"));
    QVERIFY(writeFile(big, noise(6 * 1024 * 1024, 7)));
    TestResponse cut = TestResponse::file(big);
    cut.dropAfterBytes = 1536 * 1024;
    server->on("GET", "/c/big.bin", cut);
    AppConfig settings = config();
    settings.retryPausesMs = { 10 };
    TransferQueue queue(settings);

    QCOMPARE(fetch(queue, "/c/big.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(readFile(folder + QStringLiteral("big.bin")), readFile(big));
    const QList<RecordedRequest> requests = server->requests();
    QCOMPARE(requests.size(), 4);
    for (int i = 1; i < requests.size(); ++i)
        QVERIFY(requests.at(i).header("Range").startsWith("bytes="));
}

void TestTransferQueue::finalAnswerNotRetried_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<TransferOutcome>("outcome");

    QTest::newRow("404") << 404 << TransferOutcome::NotFound;
    QTest::newRow("410") << 410 << TransferOutcome::NotFound;
    QTest::newRow("403") << 403 << TransferOutcome::Failed;
    QTest::newRow("400") << 400 << TransferOutcome::Failed;
}

void TestTransferQueue::finalAnswerNotRetried()
{
    QFETCH(int, status);
    QFETCH(TransferOutcome, outcome);

    server->on("GET", "/c/clip.bin", TestResponse::error(status, "no"));
    AppConfig settings = config();
    settings.retryPausesMs = { 10, 10, 10 };
    TransferQueue queue(settings);

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, outcome);
    // Long enough for a retry to have arrived.
    QTest::qWait(200);
    QCOMPARE(server->requestCount(), 1);
    QCOMPARE(entries(folder), QStringList());
}

void TestTransferQueue::lowSpeedRule_data()
{
    QTest::addColumn<int>("pieceSize"); // the clip goes out in pieces of this size
    QTest::addColumn<int>("pieceDelayMs"); // this far apart
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<int>("requests");

    // 10 KiB/s against a floor of 40 KiB/s: cut after each window (and the pause).
    QTest::newRow("under the floor") << 1024 << 100 << TransferOutcome::Failed << 2;
    // About 200 KiB/s for two windows: never cut.
    QTest::newRow("over the floor") << 4096 << 20 << TransferOutcome::Complete << 1;
}

void TestTransferQueue::lowSpeedRule()
{
    QFETCH(int, pieceSize);
    QFETCH(int, pieceDelayMs);
    QFETCH(TransferOutcome, outcome);
    QFETCH(int, requests);

    QVERIFY(writeFile(clipPath, noise(400 * 1024)));
    TestResponse trickle = TestResponse::file(clipPath);
    trickle.chunkSize = pieceSize;
    trickle.chunkDelayMs = pieceDelayMs;
    server->on("GET", "/c/clip.bin", trickle);
    AppConfig settings = config();
    settings.lowSpeedFloorBytesPerSecond = 40 * 1024;
    // Long enough for a TLS handshake with the in-process server on a busy machine.
    settings.lowSpeedWindowMs = 1000;
    settings.retryPausesMs = { 100 };
    TransferQueue queue(settings);

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, outcome);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(server->requestCount(), requests);
    if (outcome == TransferOutcome::Failed) {
        // Two windows and the pause; the whole trickle would take 40 s.
        QVERIFY2(elapsed >= 2100 && elapsed < 10000, qPrintable(QString::number(elapsed)));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("clip.bin")));
        // The second attempt asked for the rest only.
        QVERIFY(server->requests().constLast().header("Range").startsWith("bytes="));
    } else {
        QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
    }
}

void TestTransferQueue::diskSpaceChecked_data()
{
    QTest::addColumn<qint64>("announced"); // -1: the body's real length
    QTest::addColumn<qint64>("margin");
    QTest::addColumn<TransferOutcome>("outcome");

    QTest::newRow("fits") << qint64(-1) << qint64(0) << TransferOutcome::Complete;
    QTest::newRow("huge length announced")
        << (qint64(1) << 60) << qint64(0) << TransferOutcome::NoSpace;
    QTest::newRow("fits only without the margin")
        << qint64(-1) << (qint64(1) << 50) << TransferOutcome::NoSpace;
}

// Judged on the announced length before any of the body is written, without retrying.
void TestTransferQueue::diskSpaceChecked()
{
    QFETCH(qint64, announced);
    QFETCH(qint64, margin);
    QFETCH(TransferOutcome, outcome);

    TestResponse answer = TestResponse::ok(noise(64 * 1024), "video/mp4");
    answer.contentLength = announced;
    answer.headers.append({ QByteArrayLiteral("ETag"), QByteArrayLiteral("\"a\"") });
    server->on("GET", "/c/clip.bin", answer);
    AppConfig settings = config();
    settings.diskSpaceMarginBytes = margin;
    settings.retryPausesMs = { 10 };
    TransferQueue queue(settings);

    const qint64 length = announced >= 0 ? announced : 64 * 1024;
    // As the queue asks: the mount table may name another file system for the folder.
    const qint64 available = Platform::freeBytes(folder);
    const TransferResult result = fetch(queue, "/c/clip.bin");
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(server->requestCount(), 1);
    if (outcome == TransferOutcome::NoSpace) {
        const qint64 missing = length - (available - margin);
        // Give or take what others write meanwhile.
        QVERIFY2(qAbs(result.bytesNeeded - missing) < 256 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 vs %2").arg(result.bytesNeeded).arg(missing)));
        QCOMPARE(result.bytesAnnounced, length);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("clip.bin")));
        QCOMPARE(QFileInfo(partial(QStringLiteral("clip.bin"))).size(), qint64(0));
    } else {
        QCOMPARE(result.bytesNeeded, qint64(0));
        QCOMPARE(result.bytesAnnounced, qint64(-1));
        QCOMPARE(entries(folder), QStringList { QStringLiteral("clip.bin") });
    }
}

void TestTransferQueue::encodedBodyRefused_data()
{
    QTest::addColumn<QByteArray>("encoding"); // empty: no Content-Encoding
    QTest::addColumn<TransferOutcome>("outcome");

    QTest::newRow("none") << QByteArray() << TransferOutcome::Complete;
    QTest::newRow("identity") << QByteArray("Identity") << TransferOutcome::Complete;
    QTest::newRow("gzip") << QByteArray("gzip") << TransferOutcome::Failed;
    QTest::newRow("identity, then br") << QByteArray("identity, br") << TransferOutcome::Failed;
}

// The length check and the playback need the file as it is: identity is asked for, and a
// body encoded anyway is neither decoded nor stored, and not retried.
void TestTransferQueue::encodedBodyRefused()
{
    QFETCH(QByteArray, encoding);
    QFETCH(TransferOutcome, outcome);

    TestResponse answer = TestResponse::ok("\x1f\x8b not really gzip", "video/mp4");
    answer.headers.append({ QByteArrayLiteral("ETag"), QByteArrayLiteral("\"a\"") });
    if (!encoding.isEmpty())
        answer.headers.append({ QByteArrayLiteral("Content-Encoding"), encoding });
    server->on("GET", "/c/clip.bin", answer);
    AppConfig settings = config();
    settings.retryPausesMs = { 10, 10 };
    TransferQueue queue(settings);
    if (outcome == TransferOutcome::Failed)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("Content-Encoding.*")
                               + QRegularExpression::escape(QString::fromLatin1(encoding))));

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, outcome);
    QCOMPARE(server->requests().constFirst().header("Accept-Encoding"), QByteArray("identity"));
    if (outcome == TransferOutcome::Complete) {
        QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), answer.body);
    } else {
        // Long enough for a retry to have arrived.
        QTest::qWait(200);
        QCOMPARE(server->requestCount(), 1);
        QCOMPARE(entries(folder), QStringList());
    }
}

// Trust is the configured one (the test authority is added to it), not a relaxed one.
void TestTransferQueue::untrustedCertificateFails()
{
    TestHttpsServer untrusted(TestHttpsServer::Certificate::Untrusted);
    QVERIFY2(untrusted.errorText().isEmpty(), qPrintable(untrusted.errorText()));
    untrusted.on("GET", "/c/clip.bin", TestResponse::ok("content"));
    AppConfig settings = config();
    settings.retryPausesMs = { 3000 };
    TransferQueue queue(settings);
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);

    QElapsedTimer clock;
    clock.start();
    queue.enqueue(folder, QUrl(untrusted.baseUrl() + QStringLiteral("/c/clip.bin")));
    QVERIFY(finished.wait(20000));
    QCOMPARE(resultAt(finished, 0).outcome, TransferOutcome::Failed);
    QVERIFY2(clock.elapsed() < 2500, "a certificate failure is not retried");
    QCOMPARE(untrusted.requestCount(), 0);
    QCOMPARE(entries(folder), QStringList());
}

void TestTransferQueue::redirectOnlyToHttps()
{
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(plain.serverPort())
        + "/c/clip.bin";
    server->on("GET", "/c/moved.bin", TestResponse::redirect(target));
    TransferQueue queue(config());

    QCOMPARE(fetch(queue, "/c/moved.bin").outcome, TransferOutcome::Failed);
    QTest::qWait(100);
    QVERIFY(!plain.hasPendingConnections());
    QCOMPARE(entries(folder), QStringList());
}

// Running and queued files all end as Cancelled at once; what arrived stays aside for
// resuming, and nothing appears under a content name.
void TestTransferQueue::cancelWithSeveralInFlight()
{
#ifdef Q_OS_WIN
    // Under Wine, Schannel hands libcurl the end of a piece only once more bytes arrive,
    // here after the 60 s pause: whether Windows' own Schannel does is for a Windows
    // machine to show.
    if (qEnvironmentVariableIsSet("WINEPREFIX"))
        QSKIP("Wine's Schannel holds back the end of a piece until more bytes arrive");
#endif
    TestResponse stalled = TestResponse::file(clipPath);
    stalled.chunkSize = 64 * 1024;
    stalled.chunkDelayMs = 60000;
    server->setHandler([&](const RecordedRequest &) { return stalled; });
    TransferQueue queue(config());
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    TransferProgress last;
    connect(&queue, &TransferQueue::progress, this,
            [&](const TransferProgress &progress) { last = progress; });
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names.append(QStringLiteral("f%1.bin").arg(i));
        queue.enqueue(folder, url("/c/" + names.constLast().toLatin1()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(last.bytesReceived, qint64(4 * 64 * 1024), 20000);
    QCOMPARE(server->openRequests(), 4);

    QElapsedTimer clock;
    clock.start();
    queue.cancelAll();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 6, 5000);
    QVERIFY(clock.elapsed() < 2000);
    for (int i = 0; i < finished.count(); ++i)
        QCOMPARE(resultAt(finished, i).outcome, TransferOutcome::Cancelled);
    QCOMPARE(entries(folder), QStringList { QStringLiteral(".partial") });
    int kept = 0;
    for (const QString &name : qAsConst(names)) {
        if (QFileInfo::exists(partial(name))) {
            QCOMPARE(QFileInfo(partial(name)).size(), qint64(64 * 1024));
            ++kept;
        }
    }
    QCOMPARE(kept, 4);
    QTRY_COMPARE(server->openRequests(), 0);

    // Still usable, and the kept bytes are resumed.
    server->setHandler({});
    server->on("GET", "/c/f0.bin", TestResponse::file(clipPath));
    server->clearRequests();
    QCOMPARE(fetch(queue, "/c/f0.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(server->requests().constFirst().header("Range"), QByteArray("bytes=65536-"));
    QCOMPARE(readFile(folder + QStringLiteral("f0.bin")), readFile(clipPath));
}

void TestTransferQueue::destructionIsBounded()
{
    server->on("GET", "/c/clip.bin", TestResponse::stall());
    auto queue = std::make_unique<TransferQueue>(config());
    queue->enqueue(folder, url("/c/clip.bin"));
    QTRY_COMPARE_WITH_TIMEOUT(server->openRequests(), 1, 20000);

    QElapsedTimer clock;
    clock.start();
    queue.reset();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(server->openRequests(), 0);
    QCOMPARE(entries(folder), QStringList());
}

void TestTransferQueue::plantedLinkNotWrittenThrough_data()
{
    QTest::addColumn<bool>("linkPartial");
    QTest::addColumn<bool>("linkRecord");
    QTest::addColumn<bool>("keepRecord"); // of the cut attempt, beside the link

    QTest::newRow("partial is a link, its record intact") << true << false << true;
    QTest::newRow("partial is a link, no record") << true << false << false;
    QTest::newRow("record is a link") << false << true << false;
}

// Links planted where partial files and records go are replaced, never written through.
void TestTransferQueue::plantedLinkNotWrittenThrough()
{
    QFETCH(bool, linkPartial);
    QFETCH(bool, linkRecord);
    QFETCH(bool, keepRecord);

    serveClipCutOnce("/c/clip.bin");
    TransferQueue queue(config());
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Failed);
    const QString partialPath = partial(QStringLiteral("clip.bin"));
    const QString recordPath = partialPath + QStringLiteral(".resume");
    QVERIFY(QFileInfo(recordPath).isFile());

    const QByteArray victimContent(int(clipSize), 'v');
    const QString victim = contentDir->filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, victimContent));
    if (!keepRecord)
        QVERIFY(QFile::remove(recordPath));
    if (linkPartial) {
        QVERIFY(QFile::remove(partialPath));
        QVERIFY(QFile::link(victim, partialPath));
    }
    if (linkRecord)
        QVERIFY(QFile::link(victim, recordPath));

    // Cut again, so that the partial and its record are written once more.
    TestResponse cut = TestResponse::file(clipPath);
    cut.dropAfterBytes = cutAt;
    server->onSequence("GET", "/c/clip.bin", { cut, TestResponse::file(clipPath) });
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Failed);
    QVERIFY(!server->requests().constLast().hasHeader("Range"));
    QVERIFY(!QFileInfo(partialPath).isSymLink());
    QVERIFY(!QFileInfo(recordPath).isSymLink());
    QCOMPARE(QFileInfo(partialPath).size(), cutAt);

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(readFile(victim), victimContent);
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
}

void TestTransferQueue::plantedPartialFolderReplaced_data()
{
    QTest::addColumn<bool>("link"); // to a folder; else a plain file

    QTest::newRow("link to a folder") << true;
    QTest::newRow("plain file") << false;
}

// Whatever stands at the partial folder's place that is not a real folder goes (a link
// itself, never what it points to); nothing is read, written or removed through it.
void TestTransferQueue::plantedPartialFolderReplaced()
{
    QFETCH(bool, link);

    const QString elsewhere = contentDir->filePath(QStringLiteral("elsewhere"));
    const QString precious = elsewhere + QStringLiteral("/precious");
    QVERIFY(writeFile(precious, "precious"));
    const QString planted = folder + QStringLiteral(".partial");
    if (link)
        QVERIFY(QFile::link(elsewhere, planted));
    else
        QVERIFY(writeFile(planted, "in the way"));
    serveClipCutOnce("/c/clip.bin");
    TransferQueue queue(config());

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Failed);
    QVERIFY(!QFileInfo(planted).isSymLink());
    QVERIFY(QFileInfo(planted).isDir());
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));

    // Planted again before the clean-up of the run.
    QVERIFY(!QFileInfo::exists(planted));
    if (link)
        QVERIFY(QFile::link(elsewhere, planted));
    else
        QVERIFY(writeFile(planted, "in the way"));
    TransferQueue::removeStalePartials(folder, { QStringLiteral("clip.bin") });
    QVERIFY(!QFileInfo(planted).isSymLink());
    QVERIFY(!QFileInfo::exists(planted) || QFileInfo(planted).isDir());
    QCOMPARE(entries(elsewhere), QStringList { QStringLiteral("precious") });
    QCOMPARE(readFile(precious), QByteArray("precious"));
}

void TestTransferQueue::stalePartialsRemoved_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("kept"); // the partial files of names, records with ".resume"

    QTest::newRow("some wanted") << QStringList { QStringLiteral("a"), QStringLiteral("d") }
                                 << QStringList { QStringLiteral("a"), QStringLiteral("a.resume"),
                                                  QStringLiteral("d") };
    QTest::newRow("none wanted") << QStringList() << QStringList();
}

void TestTransferQueue::stalePartialsRemoved()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, kept);

    const QString partials = TransferQueue::partialFolder(folder);
    // "a.resume" is the record of a's partial file.
    const auto engineName = [&](const QString &entry) -> QString {
        const int dot = entry.indexOf(QLatin1Char('.'));
        const QString name = dot < 0 ? entry : entry.left(dot);
        return QFileInfo(TransferQueue::partialFile(folder, name)).fileName()
            + (dot < 0 ? QString() : entry.mid(dot));
    };
    for (const char *entry : { "a", "a.resume", "b", "b.resume", "c.resume", "d", "e.resume.new" })
        QVERIFY(writeFile(partials + engineName(QString::fromLatin1(entry)), "x"));
    // Never a name of the engine's.
    QVERIFY(writeFile(partials + QStringLiteral("a"), "x"));
    QVERIFY(writeFile(folder + QStringLiteral("b"), "a finished file"));

    TransferQueue::removeStalePartials(folder, names);
    QStringList expected;
    for (const QString &entry : qAsConst(kept))
        expected.append(engineName(entry));
    expected.sort();
    QCOMPARE(entries(partials), expected);
    QCOMPARE(entries(folder).contains(QStringLiteral(".partial")), !kept.isEmpty());
    QCOMPARE(readFile(folder + QStringLiteral("b")), QByteArray("a finished file"));
}

// A few reports a second while bytes flow, adding up to the file.
void TestTransferQueue::progressPaced()
{
    TestResponse trickle = TestResponse::file(clipPath);
    trickle.chunkSize = 32 * 1024;
    trickle.chunkDelayMs = 40; // the clip in about 1.3 s
    server->on("GET", "/c/clip.bin", trickle);
    TransferQueue queue(config());
    QList<TransferProgress> reports;
    connect(&queue, &TransferQueue::progress, this,
            [&](const TransferProgress &progress) { reports.append(progress); });

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(reports.size() >= 3 && reports.size() <= elapsed * 5 / 1000 + 2,
             qPrintable(QStringLiteral("%1 in %2 ms").arg(reports.size()).arg(elapsed)));
    for (const TransferProgress &report : qAsConst(reports)) {
        QVERIFY(report.filesInFlight >= 0 && report.filesInFlight <= 1);
        if (report.bytesToCome >= 0)
            QCOMPARE(report.bytesReceived + report.bytesToCome, clipSize);
    }
    QVERIFY(reports.constLast().bytesPerSecond > 0);
}

// A line that stops sending shows as such: the speed falls to nothing within the few
// seconds it is smoothed over, instead of staying at its last value.
void TestTransferQueue::stalledLineShownStalled()
{
    TestResponse stalling = TestResponse::file(clipPath);
    stalling.contentLength = 2 * clipSize;
    stalling.chunkSize = 64 * 1024;
    stalling.chunkDelayMs = 100;
    stalling.hangAfterBody = true;
    server->on("GET", "/c/clip.bin", stalling);
    TransferQueue queue(config());
    QList<TransferProgress> reports;
    connect(&queue, &TransferQueue::progress, this,
            [&](const TransferProgress &progress) { reports.append(progress); });
    queue.enqueue(folder, url("/c/clip.bin"));

    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty() && reports.constLast().bytesReceived == clipSize
                                 && reports.constLast().bytesPerSecond > 0,
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(reports.constLast().bytesPerSecond, qint64(0), 6000);
    QCOMPARE(reports.constLast().bytesReceived, clipSize);
}

void TestTransferQueue::flushFailureNeverComplete_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Platform::FlushResult>("failure");
    QTest::addColumn<TransferOutcome>("outcome");

    // A small file meets its one flush when it is complete, a large one a checkpoint first.
    QTest::newRow("disk full at the last flush")
        << qint64(64 * 1024) << Platform::FlushResult::NoSpace << TransferOutcome::NoSpace;
    QTest::newRow("I/O error at the last flush")
        << qint64(64 * 1024) << Platform::FlushResult::Failed << TransferOutcome::Failed;
    QTest::newRow("disk full at a checkpoint")
        << qint64(9 * 1024 * 1024) << Platform::FlushResult::NoSpace << TransferOutcome::NoSpace;
}

// A file whose bytes may not have reached the disk never takes its name, and is not retried
// into an apparent success.
void TestTransferQueue::flushFailureNeverComplete()
{
    QFETCH(qint64, size);
    QFETCH(Platform::FlushResult, failure);
    QFETCH(TransferOutcome, outcome);

    QVERIFY(writeFile(clipPath, noise(size)));
    server->on("GET", "/c/clip.bin", TestResponse::file(clipPath));
    AppConfig settings = config();
    settings.retryPausesMs = { 10, 10 };
    failingFlush = failure;
    TransferResult result;
    {
        TransferQueue queue(settings, failingDisk());
        result = fetch(queue, "/c/clip.bin");
    }

    QCOMPARE(result.outcome, outcome);
    QCOMPARE(server->requestCount(), 1);
    // Kept only with its record.
    const QString partialPath = partial(QStringLiteral("clip.bin"));
    const bool kept = PartialRecord::read(partialPath + QStringLiteral(".resume")).has_value();
    QCOMPARE(QFileInfo(partialPath).isFile(), kept);
    QCOMPARE(entries(folder), kept ? QStringList { QStringLiteral(".partial") } : QStringList());
    // A full disk is told as such, with what is missing and what the file still needs.
    QCOMPARE(result.bytesNeeded > 0, outcome == TransferOutcome::NoSpace);
    if (outcome == TransferOutcome::NoSpace)
        QCOMPARE(result.bytesAnnounced, size - (kept ? QFileInfo(partialPath).size() : 0));
}

// Files finished close together are flushed together; the one whose flush fails is the
// only one not complete.
void TestTransferQueue::flushFailureOfOneAmongSeveral()
{
    server->serveDirectory("/c/", contentDir->path());
    const QStringList names = writeContentFiles(16, 20 * 1024);
    QCOMPARE(names.size(), 16);
    // The first file's slow flush lets the others finish meanwhile, to be flushed together.
    slowName = QLatin1Char('/') + QFileInfo(partial(QStringLiteral("f0.bin"))).fileName();
    failingName = QLatin1Char('/') + QFileInfo(partial(QStringLiteral("f9.bin"))).fileName();
    failingFlush = Platform::FlushResult::Failed;
    // After the queue, which flushes through the test's function until it ends.
    const auto restore = qScopeGuard([] {
        slowName.clear();
        failingName.clear();
    });
    QList<TransferResult> results;
    {
        TransferQueue queue(config(), failingDisk());
        QSignalSpy finished(&queue, &TransferQueue::fileFinished);
        for (const QString &name : names)
            queue.enqueue(folder, url("/c/" + name.toLatin1()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), names.size(), 20000);
        for (int i = 0; i < finished.count(); ++i)
            results.append(resultAt(finished, i));
    }

    for (const TransferResult &result : qAsConst(results)) {
        const QString name = result.url.fileName();
        QCOMPARE(result.outcome,
                 name == QLatin1String("f9.bin") ? TransferOutcome::Failed
                                                 : TransferOutcome::Complete);
    }
    QStringList complete = names;
    // Too small for a checkpoint, the failed file had no record to be kept with.
    complete.removeOne(QStringLiteral("f9.bin"));
    complete.sort();
    QCOMPARE(entries(folder), complete);
    for (const QString &name : qAsConst(names)) {
        if (name != QLatin1String("f9.bin"))
            QCOMPARE(readFile(folder + name), readFile(contentDir->filePath(name)));
    }
}

// A file renamed into place whose folder entry cannot be flushed may vanish in a power cut:
// it is not reported complete.
void TestTransferQueue::folderFlushFailureNeverComplete()
{
    server->on("GET", "/c/clip.bin", TestResponse::file(clipPath));
    AppConfig settings = config();
    settings.retryPausesMs = { 10, 10 };
    TransferDisk disk;
    disk.syncFolder = &failFolderFlush;
    TransferQueue queue(settings, disk);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot flush the entries")));

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Failed);
    QCOMPARE(server->requestCount(), 1);
}

void TestTransferQueue::wholeAnswerGetsThePartialsSpaceBack_data()
{
    QTest::addColumn<qint64>("free"); // when the whole file comes over the partial one
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<qint64>("bytesNeeded");

    QTest::newRow("fits with the partial's space")
        << clipSize - cutAt / 2 << TransferOutcome::Complete << qint64(0);
    QTest::newRow("short even with it")
        << clipSize - cutAt - 1 << TransferOutcome::NoSpace << qint64(1);
}

// A whole answer replaces the partial file: its space counts as free.
void TestTransferQueue::wholeAnswerGetsThePartialsSpaceBack()
{
    QFETCH(qint64, free);
    QFETCH(TransferOutcome, outcome);
    QFETCH(qint64, bytesNeeded);

    serveClipCutOnce("/c/clip.bin");
    freeSpace = qint64(1) << 40;
    TransferQueue queue(config(), spaceDisk());
    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Failed);
    QCOMPARE(QFileInfo(partial(QStringLiteral("clip.bin"))).size(), cutAt);

    server->setRangesIgnored(true);
    freeSpace = free;
    const TransferResult result = fetch(queue, "/c/clip.bin");
    freeSpace = -1;
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.bytesNeeded, bytesNeeded);
    if (outcome == TransferOutcome::Complete)
        QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
}

// A partial file already as long as the file (the process ended before its rename) gets a
// 416 for the rest: it is dropped and the file fetched once more, whole.
void TestTransferQueue::wholePartialFetchedAgain()
{
    const QString partialPath = partial(QStringLiteral("clip.bin"));
    PartialRecord record;
    record.url = url("/c/clip.bin");
    record.validator = TestHttpsServer::etagOf(clipPath);
    record.length = clipSize;
    record.boot = Platform::bootId();
    QVERIFY(writeFile(partialPath, readFile(clipPath)));
    QVERIFY(record.write(partialPath + QStringLiteral(".resume")));
    server->on("GET", "/c/clip.bin", TestResponse::file(clipPath));
    AppConfig settings = config();
    settings.retryPausesMs = { 10, 10 };
    TransferQueue queue(settings);

    QCOMPARE(fetch(queue, "/c/clip.bin").outcome, TransferOutcome::Complete);
    const QList<RecordedRequest> requests = server->requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("Range"), "bytes=" + QByteArray::number(clipSize) + '-');
    QVERIFY(!requests.at(1).hasHeader("Range"));
    QCOMPARE(readFile(folder + QStringLiteral("clip.bin")), readFile(clipPath));
    QCOMPARE(entries(folder), QStringList { QStringLiteral("clip.bin") });
}

// The partial folder is made once for a folder's transfers and goes with the last of them
// when nothing was kept in it.
void TestTransferQueue::partialFolderKeptWhileFolderRuns()
{
    server->serveDirectory("/c/", contentDir->path());
    AppConfig settings = config();
    settings.transfersInFlight = 1;
    TransferQueue queue(settings);
    QSignalSpy finished(&queue, &TransferQueue::fileFinished);
    const QStringList names = writeContentFiles(3, 1000);
    QCOMPARE(names.size(), 3);
    QList<bool> partialFolderThere;
    connect(&queue, &TransferQueue::fileFinished, this, [&] {
        partialFolderThere.append(QFileInfo(TransferQueue::partialFolder(folder)).isDir());
    });
    // The last answer comes late, so that the first two are seen finished while it runs.
    TestResponse last = TestResponse::file(contentDir->filePath(names.constLast()));
    last.answerDelayMs = 1500;
    server->on("GET", "/c/" + names.constLast().toLatin1(), last);
    // Together, so that the folder has transfers until the last one ends.
    for (const QString &name : names)
        queue.enqueue(folder, url("/c/" + name.toLatin1()));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 20000);

    for (int i = 0; i < 3; ++i)
        QCOMPARE(resultAt(finished, i).outcome, TransferOutcome::Complete);
    QCOMPARE(partialFolderThere, (QList<bool> { true, true, false }));
    QCOMPARE(entries(folder), names);
}

QTEST_GUILESS_MAIN(TestTransferQueue)
#include "tst_transferqueue.moc"
