#include "tools/toolsthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString stagingFolder = QStringLiteral("temp/pl_videos/");
const QString playerFolder = QStringLiteral("smplayer/Playlists/");

// A fresh installation folder as the working directory for the lifetime of a test.
class Sandbox
{
public:
    Sandbox() : previous(QDir::currentPath())
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    ~Sandbox() { QDir::setCurrent(previous); }

private:
    QTemporaryDir dir;
    QString previous;
};

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Records every signal as "name value", in emission order. The handlers run on the
// worker thread; the log is read only after wait(), which orders the accesses.
void recordSignals(ToolsThread &thread, QStringList &log)
{
    const auto recordInt = [&](void (ToolsThread::*signal)(int), const char *name) {
        QObject::connect(&thread, signal, &thread, [&log, name](int type) {
            log << QLatin1String(name) + QLatin1Char(' ') + QString::number(type);
        }, Qt::DirectConnection);
    };
    recordInt(&ToolsThread::signalStartCopy, "start");
    recordInt(&ToolsThread::signalCopyingMusic, "copyingMusic");
    recordInt(&ToolsThread::signalCopyingVideos, "copyingVideos");
    recordInt(&ToolsThread::signalProcessPlMusic, "processPlMusic");
    recordInt(&ToolsThread::signalProcessPlVideos, "processPlVideos");
    recordInt(&ToolsThread::signalCopyingPlMusic, "copyingPlMusic");
    recordInt(&ToolsThread::signalCopyingPlVideos, "copyingPlVideos");
    recordInt(&ToolsThread::signalFinishCopy, "finish");
    QObject::connect(&thread, &ToolsThread::signalCopyingProcessValue, &thread, [&log](float value) {
        log << QStringLiteral("progress ") + QString::number(double(value));
    }, Qt::DirectConnection);
}

void runOperation(ToolsThread &thread, int operation)
{
    thread.setOperation(operation);
    thread.start();
    thread.wait();
}

} // namespace

class TestToolsThread : public QObject
{
    Q_OBJECT

private slots:
    void otherOperationsDoNothing_data();
    void otherOperationsDoNothing();
    void cleanupRemovesStaging_data();
    void cleanupRemovesStaging();
    void signalSequence_data();
    void signalSequence();
    void rewritesPlaylist_data();
    void rewritesPlaylist();
    void selectsRegularFilesSmallestFirst();
    void replacesPlaylistInPlayerFolder();
    void doesNotCreatePlayerFolder();
    void cleanupRequestedOnFinishIsNotLost();
    void destructionWaitsForRun();
};

void TestToolsThread::otherOperationsDoNothing_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("0") << 0;
    QTest::newRow("7") << 7;
    QTest::newRow("-1") << -1;
}

void TestToolsThread::otherOperationsDoNothing()
{
    QFETCH(int, operation);
    Sandbox sandbox;
    const QByteArray playlist("C:\\XXXXXXXXX\\media\\videos\\gone.mp4\n");
    writeFile(stagingFolder + QStringLiteral("a.m3u"), playlist);
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    runOperation(thread, operation);

    QVERIFY(thread.isFinished());
    QCOMPARE(log, QStringList());
    QCOMPARE(readFile(stagingFolder + QStringLiteral("a.m3u")), playlist);
    QVERIFY(QDir(playerFolder).isEmpty());
}

void TestToolsThread::cleanupRemovesStaging_data()
{
    QTest::addColumn<bool>("stagingExists");
    QTest::newRow("staging with content") << true;
    QTest::newRow("no staging folder") << false;
}

void TestToolsThread::cleanupRemovesStaging()
{
    QFETCH(bool, stagingExists);
    Sandbox sandbox;
    if (stagingExists) {
        writeFile(stagingFolder + QStringLiteral("a.m3u"), "#EXTM3U\n");
        writeFile(stagingFolder + QStringLiteral(".hidden.m3u"), "#EXTM3U\n");
        writeFile(QStringLiteral("temp/videos/deep/clip.mp4"), "video");
    }
    writeFile(QStringLiteral("media/videos/clip.mp4"), "video");

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    runOperation(thread, 3);

    QVERIFY(!QFileInfo::exists(QStringLiteral("temp")));
    QVERIFY(QFileInfo::exists(QStringLiteral("media/videos/clip.mp4")));
    QCOMPARE(log, QStringList());
}

void TestToolsThread::signalSequence_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("stagingSetup"); // "none", "temp only", "empty" or a playlist count
    QTest::addColumn<QStringList>("expected");

    const QStringList emptyRun = { QStringLiteral("start 1"), QStringLiteral("processPlVideos 1"),
                                   QStringLiteral("copyingPlVideos 1"), QStringLiteral("finish 1") };
    QTest::newRow("no staging folder") << 1 << QStringLiteral("none") << emptyRun;
    QTest::newRow("no playlist folder") << 1 << QStringLiteral("temp only") << emptyRun;
    QTest::newRow("empty playlist folder") << 1 << QStringLiteral("empty") << emptyRun;
    QTest::newRow("three playlists, update")
        << 2 << QStringLiteral("3")
        << QStringList { QStringLiteral("start 2"), QStringLiteral("processPlVideos 2"),
                         QStringLiteral("progress 0.333333"), QStringLiteral("progress 0.666667"),
                         QStringLiteral("progress 1"), QStringLiteral("copyingPlVideos 2"),
                         QStringLiteral("progress 0.333333"), QStringLiteral("progress 0.666667"),
                         QStringLiteral("progress 1"), QStringLiteral("finish 2") };
    QTest::newRow("one playlist, initial")
        << 1 << QStringLiteral("1")
        << QStringList { QStringLiteral("start 1"), QStringLiteral("processPlVideos 1"),
                         QStringLiteral("progress 1"), QStringLiteral("copyingPlVideos 1"),
                         QStringLiteral("progress 1"), QStringLiteral("finish 1") };
}

void TestToolsThread::signalSequence()
{
    QFETCH(int, operation);
    QFETCH(QString, stagingSetup);
    QFETCH(QStringList, expected);
    Sandbox sandbox;
    QDir().mkpath(playerFolder);
    if (stagingSetup == QLatin1String("temp only"))
        QDir().mkpath(QStringLiteral("temp"));
    else if (stagingSetup == QLatin1String("empty"))
        QDir().mkpath(stagingFolder);
    for (int i = 0; i < stagingSetup.toInt(); ++i)
        writeFile(stagingFolder + QStringLiteral("p%1.m3u").arg(i), "#EXTM3U\n");

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    runOperation(thread, operation);

    QCOMPARE(log, expected);
}

void TestToolsThread::rewritesPlaylist_data()
{
    QTest::addColumn<QByteArray>("playlist");
    QTest::addColumn<QStringList>("mediaFiles");
    QTest::addColumn<QByteArray>("expected"); // "<cwd>" stands for the working directory

    const QStringList clip = { QStringLiteral("media/videos/clip.mp4") };
    const QByteArray rewritten("<cwd>/media/videos/clip.mp4");

    const QByteArray plain("#EXTM3U\nplain line\n\nlast line\n");
    QTest::newRow("no colon, LF") << plain << clip << plain;
    const QByteArray plainCrLf("#EXTM3U\r\nplain\r\n\r\nunterminated");
    QTest::newRow("no colon, CR LF") << plainCrLf << clip << plainCrLf;
    const QByteArray rawBytes = QByteArrayLiteral("\xff\xfe odd\0bytes\t\r\n\r\r\n");
    QTest::newRow("no colon, raw bytes") << rawBytes << clip << rawBytes;

    QTest::newRow("entry found, CR LF")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\clip.mp4\r\n") << clip << QByteArray(rewritten + "\r\n");
    QTest::newRow("entry found, LF")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\clip.mp4\n") << clip << QByteArray(rewritten + "\n");
    QTest::newRow("entry found, unterminated")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\clip.mp4") << clip << QByteArray(rewritten + "\n");
    QTest::newRow("entry missing")
        << QByteArray("#EXTM3U\r\nC:\\XXXXXXXXX\\media\\videos\\gone.mp4\r\nend\r\n") << clip
        << QByteArray("#EXTM3U\r\nend\r\n");
    QTest::newRow("tab inside entry")
        << QByteArray("C:\\XXXXXXXXX\\media\\vid\teos\\clip.mp4\t\n") << clip << QByteArray(rewritten + "\n");
    QTest::newRow("CR inside entry")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\cl\rip.mp4\r\n") << clip << QByteArray(rewritten + "\r\n");
    QTest::newRow("comment lines dropped")
        << QByteArray("#EXTM3U\r\n#EXTINF:215,Artist - Clip\r\nC:\\XXXXXXXXX\\media\\videos\\clip.mp4\r\n"
                      "#EXTINF:180,Artist - Gone\r\nC:\\XXXXXXXXX\\media\\videos\\gone.mp4\r\n")
        << clip << QByteArray("#EXTM3U\r\n" + rewritten + "\r\n");
    QTest::newRow("non-ASCII name")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\canci\xc3\xb3n.mp4\n")
        << QStringList { QString::fromUtf8("media/videos/canci\xc3\xb3n.mp4") }
        << QByteArray("<cwd>/media/videos/canci\xc3\xb3n.mp4\n");
}

void TestToolsThread::rewritesPlaylist()
{
    QFETCH(QByteArray, playlist);
    QFETCH(QStringList, mediaFiles);
    QFETCH(QByteArray, expected);
    Sandbox sandbox;
    for (const QString &media : mediaFiles)
        writeFile(media, "video");
    const QString staged = stagingFolder + QStringLiteral("list.m3u");
    writeFile(staged, playlist);
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    runOperation(thread, 1);

    expected.replace("<cwd>", QDir::currentPath().toUtf8());
    QCOMPARE(readFile(staged), expected);
    QCOMPARE(readFile(playerFolder + QStringLiteral("list.m3u")), expected);
    QVERIFY(!QFileInfo::exists(staged + QStringLiteral(".new")));
}

void TestToolsThread::selectsRegularFilesSmallestFirst()
{
    Sandbox sandbox;
    // The marker entry names no file, so a rewritten playlist has lost it.
    const QByteArray marker("C:\\XXXXXXXXX\\media\\videos\\gone.mp4\n");
    const auto playlist = [&](int padding) -> QByteArray { return marker + QByteArray(padding, 'x') + '\n'; };
    writeFile(stagingFolder + QStringLiteral("a_big.m3u"), playlist(300));
    writeFile(stagingFolder + QStringLiteral("b_small.m3u"), playlist(10));
    writeFile(stagingFolder + QStringLiteral(".hidden.m3u"), playlist(50));
    writeFile(stagingFolder + QStringLiteral("c_medium.m3u"), playlist(120));
    writeFile(QStringLiteral("outside.m3u"), playlist(0));
    QVERIFY(QFile::link(QDir::current().absoluteFilePath(QStringLiteral("outside.m3u")),
                        stagingFolder + QStringLiteral("d_link.m3u")));
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    QStringList rewritten;
    QStringList copied;
    bool copying = false;
    connect(&thread, &ToolsThread::signalCopyingPlVideos, &thread, [&] { copying = true; },
            Qt::DirectConnection);
    // After each progress value, note which playlists became rewritten or copied since the last.
    connect(&thread, &ToolsThread::signalCopyingProcessValue, &thread, [&] {
        const QStringList all = QDir(stagingFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        for (const QString &name : all) {
            const bool done = copying ? QFileInfo::exists(playerFolder + name)
                                      : !readFile(stagingFolder + name).contains(marker);
            QStringList &order = copying ? copied : rewritten;
            if (done && !order.contains(name))
                order << name;
        }
    }, Qt::DirectConnection);
    runOperation(thread, 1);

    const QStringList smallestFirst = { QStringLiteral("b_small.m3u"), QStringLiteral(".hidden.m3u"),
                                        QStringLiteral("c_medium.m3u"), QStringLiteral("a_big.m3u") };
    QCOMPARE(rewritten, smallestFirst);
    QCOMPARE(copied, smallestFirst);
    QCOMPARE(readFile(playerFolder + QStringLiteral(".hidden.m3u")), QByteArray(QByteArray(50, 'x') + '\n'));
    QVERIFY(QFileInfo(stagingFolder + QStringLiteral("d_link.m3u")).isSymLink());
    QCOMPARE(readFile(QStringLiteral("outside.m3u")), playlist(0));
}

void TestToolsThread::replacesPlaylistInPlayerFolder()
{
    Sandbox sandbox;
    writeFile(playerFolder + QStringLiteral("a.m3u"), "#EXTM3U\nan older and longer playlist\n");
    writeFile(playerFolder + QStringLiteral("other.m3u"), "#EXTM3U\nkept\n");
    writeFile(stagingFolder + QStringLiteral("a.m3u"), "#EXTM3U\nnew\n");

    ToolsThread thread;
    runOperation(thread, 2);

    QCOMPARE(readFile(playerFolder + QStringLiteral("a.m3u")), QByteArray("#EXTM3U\nnew\n"));
    QCOMPARE(readFile(playerFolder + QStringLiteral("other.m3u")), QByteArray("#EXTM3U\nkept\n"));
}

void TestToolsThread::doesNotCreatePlayerFolder()
{
    Sandbox sandbox;
    const QString staged = stagingFolder + QStringLiteral("a.m3u");
    writeFile(staged, "#EXTM3U\nC:\\XXXXXXXXX\\media\\videos\\gone.mp4\n");

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    runOperation(thread, 1);

    QVERIFY(!QFileInfo::exists(QStringLiteral("smplayer")));
    QCOMPARE(readFile(staged), QByteArray("#EXTM3U\n"));
    QCOMPARE(log.last(), QStringLiteral("finish 1"));
}

void TestToolsThread::cleanupRequestedOnFinishIsNotLost()
{
    Sandbox sandbox;
    const int playlists = 20;
    for (int i = 0; i < playlists; ++i)
        writeFile(stagingFolder + QStringLiteral("p%1.m3u").arg(i), "#EXTM3U\n");
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    QSemaphore handlerStarted;
    bool runningInHandler = false;
    bool handled = false;
    // As the window does: a queued handler that asks for the clean-up and starts it.
    // Connected first, so its event is posted before the worker is held below.
    connect(&thread, &ToolsThread::signalFinishCopy, this, [&] {
        runningInHandler = thread.isRunning();
        handlerStarted.release();
        thread.setOperation(3);
        thread.start();
        handled = true;
    });
    // Holds the worker inside run() until the handler runs, then keeps it there a little
    // longer, so that start() meets a thread that has not ended yet.
    connect(&thread, &ToolsThread::signalFinishCopy, &thread, [&] {
        handlerStarted.acquire();
        QThread::msleep(50);
    }, Qt::DirectConnection);

    thread.setOperation(1);
    thread.start();
    QTRY_VERIFY(handled);
    thread.wait();

    QVERIFY(runningInHandler);
    QVERIFY(!QFileInfo::exists(QStringLiteral("temp")));
    QCOMPARE(QDir(playerFolder).entryList(QDir::Files).size(), playlists);
}

void TestToolsThread::destructionWaitsForRun()
{
    Sandbox sandbox;
    const int playlists = 50;
    QByteArray content("#EXTM3U\n");
    for (int i = 0; i < 100; ++i)
        content += "C:\\XXXXXXXXX\\media\\videos\\gone" + QByteArray::number(i) + ".mp4\n";
    for (int i = 0; i < playlists; ++i)
        writeFile(stagingFolder + QStringLiteral("p%1.m3u").arg(i), content);
    QDir().mkpath(playerFolder);

    {
        ToolsThread thread;
        thread.setOperation(1);
        thread.start();
        QVERIFY(thread.isRunning());
    }

    const QStringList copied = QDir(playerFolder).entryList(QDir::Files);
    QCOMPARE(copied.size(), playlists);
    for (const QString &name : copied)
        QCOMPARE(readFile(playerFolder + name), QByteArray("#EXTM3U\n"));
}

QTEST_GUILESS_MAIN(TestToolsThread)
#include "tst_toolsthread.moc"
