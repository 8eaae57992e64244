/*
 * Exercises ToolsThread, a thread whose run() does whatever setOperation() chose before start().
 * Operations 1 and 2 rewrite each staged playlist and copy it into the player folder, 3 removes
 * the temp tree, and other values do nothing. Each test builds files under relative paths inside a
 * Sandbox, starts one operation and waits for it. It then compares the files on disk byte for byte
 * and, through recordSignals(), the exact order of emitted signals. asWritten() adapts expected
 * text to the platform's line ends and separators, and fault rows force failures to check that
 * nothing is left half written.
 */
#include "common/testfiles.h"
#include "tools/toolsthread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Both paths are relative to the working directory: the staging folder the run reads playlists
// from, and the player folder it copies them into.
const QString stagingFolder = QStringLiteral("temp/pl_videos/");
const QString playerFolder = QStringLiteral("smplayer/Playlists/");

// Records every signal as "name value", in emission order. The handlers run on the
// worker thread; the log is read only after wait(), which orders the accesses.
void recordSignals(ToolsThread &thread, QStringList &log)
{
    // Connects one int signal to a lambda that logs its name and argument, so a single helper
    // covers every int-carrying signal. With Qt::DirectConnection the lambda runs on the emitting
    // worker thread and needs no event loop on the receiver.
    const auto recordInt = [&](void (ToolsThread::*signal)(int), const char *name) {
        QObject::connect(
            &thread, signal, &thread,
            [&log, name](int type) {
                // The argument is the operation the run was started with, so a run of operation 2
                // logs "start 2".
                log << QLatin1String(name) + QLatin1Char(' ') + QString::number(type);
            },
            Qt::DirectConnection);
    };
    recordInt(&ToolsThread::signalStartCopy, "start");
    recordInt(&ToolsThread::signalCopyingMusic, "copyingMusic");
    recordInt(&ToolsThread::signalCopyingVideos, "copyingVideos");
    recordInt(&ToolsThread::signalProcessPlMusic, "processPlMusic");
    recordInt(&ToolsThread::signalProcessPlVideos, "processPlVideos");
    recordInt(&ToolsThread::signalCopyingPlMusic, "copyingPlMusic");
    recordInt(&ToolsThread::signalCopyingPlVideos, "copyingPlVideos");
    recordInt(&ToolsThread::signalFinishCopy, "finish");
    recordInt(&ToolsThread::signalPreparationFailed, "preparationFailed");
    // Progress is a float and needs its own connection. QString::number on a double keeps six
    // significant digits, so 1/3 logs as "progress 0.333333" and 1.0 as "progress 1".
    QObject::connect(
        &thread, &ToolsThread::signalCopyingProcessValue, &thread,
        [&log](float value) {
            log << QStringLiteral("progress ") + QString::number(double(value));
        },
        Qt::DirectConnection);
}

// Blocks until run() returns, so every check afterwards sees the finished files and a complete
// log.
void runOperation(ToolsThread &thread, int operation)
{
    thread.setOperation(operation);
    thread.start();
    thread.wait();
}

// The end of the log of a run in which one playlist could not be prepared.
const QStringList oneFailedEnd = { QStringLiteral("preparationFailed 1"),
                                   QStringLiteral("finish 1") };

// A playlist as this platform writes it, "<cwd>" standing for the working directory: on
// Windows in text mode (every line end CR LF) with the installation's path in native
// separators; elsewhere as given.
QByteArray asWritten(QByteArray text)
{
    // QDir::currentPath() uses '/' separators, so the startsWith test below matches rewritten
    // lines before they are converted.
    const QByteArray here = QDir::currentPath().toUtf8();
    text.replace("<cwd>", here);
#ifdef Q_OS_WIN
    // Splitting on '\n' leaves one more piece than there are line ends. For example, "a\nb\n"
    // gives "a", "b" and "", and only the pieces before the last regain '\r', giving "a\r\nb\r\n"
    // while an unterminated tail stays bare.
    QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray &line = lines[i];
        // Dropping an existing CR first keeps lines that already end in CR LF from gaining a
        // second one.
        if (line.endsWith('\r'))
            line.chop(1);
        // Only lines beginning with the working directory, the rewritten entries, switch to
        // backslashes; titles and directives keep theirs.
        if (line.startsWith(here))
            line.replace('/', '\\');
        if (i + 1 < lines.size())
            line += '\r';
    }
    text = lines.join('\n');
#endif
    return text;
}

// Lists stray *.new and *.part files, hidden and system ones included, so a run can be checked for
// temporary files it left behind.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.new"), QStringLiteral("*.part") },
                                  QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

// Each slot tests one behaviour; a slot ending in _data supplies rows, and QtTest runs the
// same-named slot once per row.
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
    void createsPlayerFolder();
    void failedPlaylistIsLeftAsItWas_data();
    void failedPlaylistIsLeftAsItWas();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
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

// Operations outside those handled, here 0, 7 and -1, must emit nothing and touch neither folder.
void TestToolsThread::otherOperationsDoNothing()
{
    QFETCH(int, operation);
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    // A rewrite would drop this entry because its file does not exist, so an unchanged file proves
    // no rewrite ran.
    const QByteArray playlist("C:\\XXXXXXXXX\\media\\videos\\gone.mp4\n");
    QVERIFY(writeFile(stagingFolder + QStringLiteral("a.m3u"), playlist));
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    runOperation(thread, operation);

    QVERIFY(thread.isFinished());
    QCOMPARE(log, QStringList());
    QCOMPARE(readFile(stagingFolder + QStringLiteral("a.m3u")), playlist);
    // The player folder was created empty above, so any copy would show here.
    QVERIFY(QDir(playerFolder).isEmpty());
}

void TestToolsThread::cleanupRemovesStaging_data()
{
    QTest::addColumn<bool>("stagingExists");
    // A link planted there to a folder of the user's: the link goes, never what it points to.
    QTest::addColumn<QString>("link");
    QTest::newRow("staging with content") << true << QString();
    QTest::newRow("no staging folder") << false << QString();
    QTest::newRow("temp is a link") << false << QStringLiteral("temp");
    QTest::newRow("staging folder is a link") << false << QStringLiteral("temp/pl_videos");
    QTest::newRow("link inside the staging folder")
        << false << QStringLiteral("temp/pl_videos/linked");
}

void TestToolsThread::cleanupRemovesStaging()
{
    QFETCH(bool, stagingExists);
    QFETCH(QString, link);
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(writeFile(QStringLiteral("elsewhere/precious.doc"), "precious"));
    // QFileInfo(link).path() is the link's parent folder, "." for "temp", and it must exist before
    // QFile::link can create the link.
    if (!link.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(link).path()));
        // The link holds an absolute path, so a clean-up that followed it would reach
        // precious.doc.
        QVERIFY(QFile::link(sandbox.filePath(QStringLiteral("elsewhere")), link));
    }
    if (stagingExists) {
        QVERIFY(writeFile(stagingFolder + QStringLiteral("a.m3u"), "#EXTM3U\n"));
        QVERIFY(writeFile(stagingFolder + QStringLiteral(".hidden.m3u"), "#EXTM3U\n"));
        // A nested folder under temp but beside pl_videos checks that the whole temp tree goes,
        // not just the staging folder.
        QVERIFY(writeFile(QStringLiteral("temp/videos/deep/clip.mp4"), "video"));
    }
    QVERIFY(writeFile(QStringLiteral("media/videos/clip.mp4"), "video"));

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    // Operation 3 is the clean-up.
    runOperation(thread, 3);

    QVERIFY(!QFileInfo::exists(QStringLiteral("temp")));
    // exists() follows links, so a link left dangling would pass the check above; this one catches
    // the link itself.
    QVERIFY(!QFileInfo(QStringLiteral("temp")).isSymLink());
    QVERIFY(QFileInfo::exists(QStringLiteral("media/videos/clip.mp4")));
    QCOMPARE(readFile(QStringLiteral("elsewhere/precious.doc")), QByteArray("precious"));
    // Clean-up emits no signals at all.
    QCOMPARE(log, QStringList());
}

void TestToolsThread::signalSequence_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("stagingSetup"); // "none", "temp only", "empty" or a playlist count
    QTest::addColumn<QStringList>("expected");

    // With nothing to process, both phases still announce themselves and the run still finishes,
    // but no progress value is emitted.
    const QStringList emptyRun = { QStringLiteral("start 1"), QStringLiteral("processPlVideos 1"),
                                   QStringLiteral("copyingPlVideos 1"),
                                   QStringLiteral("finish 1") };
    QTest::newRow("no staging folder") << 1 << QStringLiteral("none") << emptyRun;
    QTest::newRow("no playlist folder") << 1 << QStringLiteral("temp only") << emptyRun;
    QTest::newRow("empty playlist folder") << 1 << QStringLiteral("empty") << emptyRun;
    // With three playlists each phase emits i/3 after every playlist, so 1/3, 2/3 and 1 appear
    // once while processing and again while copying.
    QTest::newRow("three playlists, update")
        << 2 << QStringLiteral("3")
        << QStringList { QStringLiteral("start 2"),           QStringLiteral("processPlVideos 2"),
                         QStringLiteral("progress 0.333333"), QStringLiteral("progress 0.666667"),
                         QStringLiteral("progress 1"),        QStringLiteral("copyingPlVideos 2"),
                         QStringLiteral("progress 0.333333"), QStringLiteral("progress 0.666667"),
                         QStringLiteral("progress 1"),        QStringLiteral("finish 2") };
    QTest::newRow("one playlist, initial")
        << 1 << QStringLiteral("1")
        << QStringList { QStringLiteral("start 1"),    QStringLiteral("processPlVideos 1"),
                         QStringLiteral("progress 1"), QStringLiteral("copyingPlVideos 1"),
                         QStringLiteral("progress 1"), QStringLiteral("finish 1") };
}

void TestToolsThread::signalSequence()
{
    QFETCH(int, operation);
    QFETCH(QString, stagingSetup);
    QFETCH(QStringList, expected);
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    QDir().mkpath(playerFolder);
    if (stagingSetup == QLatin1String("temp only"))
        QDir().mkpath(QStringLiteral("temp"));
    else if (stagingSetup == QLatin1String("empty"))
        QDir().mkpath(stagingFolder);
    // toInt() yields 0 for the named setups such as "none", so playlists are written only for a
    // numeric setup.
    for (int i = 0; i < stagingSetup.toInt(); ++i)
        QVERIFY(writeFile(stagingFolder + QStringLiteral("p%1.m3u").arg(i), "#EXTM3U\n"));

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

    // Lines without a colon pass through byte for byte, whatever their line ends.
    const QByteArray plain("#EXTM3U\nplain line\n\nlast line\n");
    QTest::newRow("no colon, LF") << plain << clip << plain;
    const QByteArray plainCrLf("#EXTM3U\r\nplain\r\n\r\nunterminated");
    QTest::newRow("no colon, CR LF") << plainCrLf << clip << plainCrLf;
    // QByteArrayLiteral keeps the embedded NUL and everything after it, where a char-pointer
    // constructor would stop at the NUL.
    const QByteArray rawBytes = QByteArrayLiteral("\xff\xfe odd\0bytes\t\r\n\r\r\n");
    QTest::newRow("no colon, raw bytes") << rawBytes << clip << rawBytes;

    // An entry naming an existing media file becomes the working directory joined with its
    // relative path in forward slashes, keeping the line's own ending.
    QTest::newRow("entry found, CR LF") << QByteArray("C:\\XXXXXXXXX\\media\\videos\\clip.mp4\r\n")
                                        << clip << QByteArray(rewritten + "\r\n");
    QTest::newRow("entry found, LF") << QByteArray("C:\\XXXXXXXXX\\media\\videos\\clip.mp4\n")
                                     << clip << QByteArray(rewritten + "\n");
    // An unterminated entry gains a '\n' when rewritten.
    QTest::newRow("entry found, unterminated")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\clip.mp4") << clip
        << QByteArray(rewritten + "\n");
    // An entry whose file does not exist is dropped with its line end, and the lines around it
    // stay.
    QTest::newRow("entry missing")
        << QByteArray("#EXTM3U\r\nC:\\XXXXXXXXX\\media\\videos\\gone.mp4\r\nend\r\n") << clip
        << QByteArray("#EXTM3U\r\nend\r\n");
    // Tabs and CRs inside an entry do not stop the lookup; both rows still find clip.mp4 and write
    // a clean path.
    QTest::newRow("tab inside entry") << QByteArray("C:\\XXXXXXXXX\\media\\vid\teos\\clip.mp4\t\n")
                                      << clip << QByteArray(rewritten + "\n");
    QTest::newRow("CR inside entry") << QByteArray("C:\\XXXXXXXXX\\media\\videos\\cl\rip.mp4\r\n")
                                     << clip << QByteArray(rewritten + "\r\n");
    // A dropped entry takes the #EXTINF title before it along with it.
    QTest::newRow("titles go with their entries")
        << QByteArray(
               "#EXTM3U\r\n#EXTINF:215,Artist - Clip\r\nC:\\XXXXXXXXX\\media\\videos\\clip.mp4\r\n"
               "#EXTINF:180,Artist - Gone\r\nC:\\XXXXXXXXX\\media\\videos\\gone.mp4\r\n")
        << clip << QByteArray("#EXTM3U\r\n#EXTINF:215,Artist - Clip\r\n" + rewritten + "\r\n");
    // Everything from a title down to its entry belongs to that entry, so directives and blank
    // lines in between vanish or stay with it.
    QTest::newRow("directives and blank lines after a title go with it")
        << QByteArray("#EXTINF:1,Gone\n#EXTVLCOPT:start-time=5\n\n"
                      "C:\\XXXXXXXXX\\media\\videos\\gone.mp4\n"
                      "#EXTINF:2,Clip\n#EXTVLCOPT:start-time=5\n\n"
                      "C:\\XXXXXXXXX\\media\\videos\\clip.mp4\n")
        << clip << QByteArray("#EXTINF:2,Clip\n#EXTVLCOPT:start-time=5\n\n" + rewritten + "\n");
    // A directive with no title before it stays even when the following entry is dropped.
    QTest::newRow("directive with a colon, no title")
        << QByteArray("#EXTM3U\n#PLAYLIST:Mix\nC:\\XXXXXXXXX\\media\\videos\\gone.mp4\n") << clip
        << QByteArray("#EXTM3U\n#PLAYLIST:Mix\n");
    const QByteArray titledPlain("#EXTINF:1,Note\nplain line\n");
    // A title followed by a line without a colon is kept together with that line.
    QTest::newRow("title before a line without colon") << titledPlain << clip << titledPlain;
    // A trailing title with no entry after it is kept as it was, still unterminated.
    QTest::newRow("title at the end")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\clip.mp4\n#EXTINF:1,Last") << clip
        << QByteArray(rewritten + "\n#EXTINF:1,Last");
    QTest::newRow("short entry names the installation folder")
        << QByteArray("http://x\nend\n") << clip << QByteArray("end\n");
    // An entry naming a folder rather than a file is dropped.
    QTest::newRow("entry names a folder")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\nend\n") << clip << QByteArray("end\n");
    // An entry whose ".." parts climb out is dropped with its title, while the valid entry after
    // it is still rewritten.
    QTest::newRow("entry climbing out of the installation")
        << QByteArray("#EXTM3U\n#EXTINF:1,Passwd\nC:\\XXXXXXXXX\\..\\..\\..\\etc\\passwd\n"
                      "C:\\XXXXXXXXX\\media\\videos\\clip.mp4\n")
        << clip << QByteArray("#EXTM3U\n" + rewritten + "\n");
    // Climbing out of media into a sibling folder drops the entry although data/userData.dat
    // exists, so only files under media count. The title goes too, leaving an empty playlist.
    QTest::newRow("entry climbing out of the media folder")
        << QByteArray("#EXTINF:1,Saved user\nC:\\XXXXXXXXX\\media\\..\\data\\userData.dat\n")
        << QStringList { QStringLiteral("media/videos/clip.mp4"),
                         QStringLiteral("data/userData.dat") }
        << QByteArray();
    // A ".." that stays inside media is accepted and kept literally in the rewritten path.
    QTest::newRow("entry climbing back into the media folder")
        << QByteArray("C:\\XXXXXXXXX\\media\\videos\\..\\videos\\clip.mp4\n") << clip
        << QByteArray("<cwd>/media/videos/../videos/clip.mp4\n");
    // UTF-8 bytes in a name match the UTF-8 file name and are written back unchanged.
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
    QVERIFY(sandbox.isValid());
    for (const QString &media : mediaFiles)
        QVERIFY(writeFile(media, "video"));
    // Operation 1 rewrites the staged playlist in place and copies it under the same name into the
    // player folder, so both must match.
    const QString staged = stagingFolder + QStringLiteral("list.m3u");
    QVERIFY(writeFile(staged, playlist));
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    runOperation(thread, 1);

    // expected is written with "<cwd>" and LF, so it is adapted to this platform before both
    // comparisons.
    expected = asWritten(expected);
    QCOMPARE(readFile(staged), expected);
    QCOMPARE(readFile(playerFolder + QStringLiteral("list.m3u")), expected);
    // The rewrite passes through a .new file, which must be gone after success.
    QVERIFY(!QFileInfo::exists(staged + QStringLiteral(".new")));
}

void TestToolsThread::selectsRegularFilesSmallestFirst()
{
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The marker entry names no file, so a rewritten playlist has lost it.
    const QByteArray marker("C:\\XXXXXXXXX\\media\\videos\\gone.mp4\n");
    // Each playlist is the marker line, the padding and a newline, so b_small < .hidden < c_medium
    // < a_big, an order that differs from name order.
    const auto playlist = [&](int padding) -> QByteArray {
        return marker + QByteArray(padding, 'x') + '\n';
    };
    QVERIFY(writeFile(stagingFolder + QStringLiteral("a_big.m3u"), playlist(300)));
    QVERIFY(writeFile(stagingFolder + QStringLiteral("b_small.m3u"), playlist(10)));
    QVERIFY(writeFile(stagingFolder + QStringLiteral(".hidden.m3u"), playlist(50)));
    QVERIFY(writeFile(stagingFolder + QStringLiteral("c_medium.m3u"), playlist(120)));
    // outside.m3u lies outside the staging folder and is reachable from there only through the
    // link below.
    QVERIFY(writeFile(QStringLiteral("outside.m3u"), playlist(0)));
#ifndef Q_OS_WIN // where QFile::link makes a shortcut: a regular file
    // A link is not a regular file, so the run must neither rewrite through it nor copy it.
    QVERIFY(QFile::link(QDir::current().absoluteFilePath(QStringLiteral("outside.m3u")),
                        stagingFolder + QStringLiteral("d_link.m3u")));
#endif
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    QStringList rewritten;
    QStringList copied;
    // Set when the copy phase begins, telling the progress handler which test marks a playlist as
    // done.
    bool copying = false;
    connect(
        &thread, &ToolsThread::signalCopyingPlVideos, &thread, [&] { copying = true; },
        Qt::DirectConnection);
    // After each progress value, note which playlists became rewritten or copied since the last.
    connect(
        &thread, &ToolsThread::signalCopyingProcessValue, &thread,
        [&] {
            // Scanning after each progress value and appending only newly finished names records
            // the order in which playlists complete.
            const QStringList all
                = QDir(stagingFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            for (const QString &name : all) {
                // A playlist counts as done in the rewrite phase once its marker is gone, and in
                // the copy phase once its copy exists. The link's target keeps its marker and the
                // link is never copied, so d_link.m3u appears in neither list.
                const bool done = copying ? QFileInfo::exists(playerFolder + name)
                                          : !readFile(stagingFolder + name).contains(marker);
                QStringList &order = copying ? copied : rewritten;
                if (done && !order.contains(name))
                    order << name;
            }
        },
        Qt::DirectConnection);
    runOperation(thread, 1);

    const QStringList smallestFirst = { QStringLiteral("b_small.m3u"),
                                        QStringLiteral(".hidden.m3u"),
                                        QStringLiteral("c_medium.m3u"),
                                        QStringLiteral("a_big.m3u") };
    QCOMPARE(rewritten, smallestFirst);
    QCOMPARE(copied, smallestFirst);
    // With the marker dropped, only the padding line remains in the hidden playlist's copy.
    QCOMPARE(readFile(playerFolder + QStringLiteral(".hidden.m3u")),
             asWritten(QByteArray(50, 'x') + '\n'));
#ifndef Q_OS_WIN
    QVERIFY(QFileInfo(stagingFolder + QStringLiteral("d_link.m3u")).isSymLink());
#endif
    // The link's target keeps its original bytes, marker included.
    QCOMPARE(readFile(QStringLiteral("outside.m3u")), playlist(0));
}

void TestToolsThread::replacesPlaylistInPlayerFolder()
{
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The older copy is longer than the new content, so any tail left from it would show in the
    // comparison.
    QVERIFY(writeFile(playerFolder + QStringLiteral("a.m3u"),
                      "#EXTM3U\nan older and longer playlist\n"));
    QVERIFY(writeFile(playerFolder + QStringLiteral("other.m3u"), "#EXTM3U\nkept\n"));
    QVERIFY(writeFile(stagingFolder + QStringLiteral("a.m3u"), "#EXTM3U\nnew\n"));

    ToolsThread thread;
    // Operation 2 replaces only the staged playlist's namesake; other.m3u must stay byte for byte.
    runOperation(thread, 2);

    QCOMPARE(readFile(playerFolder + QStringLiteral("a.m3u")), asWritten("#EXTM3U\nnew\n"));
    QCOMPARE(readFile(playerFolder + QStringLiteral("other.m3u")), QByteArray("#EXTM3U\nkept\n"));
}

// The player folder is not created beforehand, so the run must create it and must not report a
// failed preparation.
void TestToolsThread::createsPlayerFolder()
{
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString staged = stagingFolder + QStringLiteral("a.m3u");
    QVERIFY(writeFile(staged, "#EXTM3U\nC:\\XXXXXXXXX\\media\\videos\\gone.mp4\n"));

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    runOperation(thread, 1);

    QCOMPARE(readFile(staged), asWritten("#EXTM3U\n"));
    QCOMPARE(readFile(playerFolder + QStringLiteral("a.m3u")), asWritten("#EXTM3U\n"));
    QCOMPARE(log.last(), QStringLiteral("finish 1"));
    QVERIFY(!log.contains(QStringLiteral("preparationFailed 1")));
}

void TestToolsThread::failedPlaylistIsLeftAsItWas_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("entries"); // of the failing playlist, about 55 bytes each once rewritten
    QTest::addColumn<bool>("rewritten"); // whether the staged playlist ends rewritten

    // Past the 16 KiB write buffer the failure shows in a write, below it only at the flush.
    const QString fullInRewrite = QStringLiteral("full disk in rewrite");
    const QString fullInCopy = QStringLiteral("full disk in copy");
    // At about 55 bytes each, 2000 entries make about 110 KB, far past 16 KiB. 40 entries make
    // about 2.2 KB, over the 1024-byte limit but under the buffer.
    QTest::newRow("disk full in a rewrite write") << fullInRewrite << 2000 << false;
    QTest::newRow("disk full at the rewrite's flush") << fullInRewrite << 40 << false;
    QTest::newRow("disk full in a copy write") << fullInCopy << 2000 << true;
    QTest::newRow("disk full at the copy's flush") << fullInCopy << 40 << true;
    // A folder where the .new file goes makes the rewrite fail, so the staged playlist keeps its
    // original bytes.
    QTest::newRow(".new path is a folder") << QStringLiteral("folder at .new") << 40 << false;
    // A folder at the target lets the rewrite succeed but makes the copy fail.
    QTest::newRow("player playlist is a folder")
        << QStringLiteral("folder at target") << 40 << true;
#ifdef Q_OS_WIN
    // Open as Qt opens a file to read (the player is a Qt program): sharing reads and
    // writes, not deletion, so Windows refuses to rename another file over it.
    QTest::newRow("player playlist open in the player")
        << QStringLiteral("open at target") << 40 << true;
#endif
}

void TestToolsThread::failedPlaylistIsLeftAsItWas()
{
    QFETCH(QString, fault);
    QFETCH(int, entries);
    QFETCH(bool, rewritten);
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(writeFile(QStringLiteral("media/videos/clip.mp4"), "video"));
    const QByteArray entry("C:\\XXXXXXXXX\\media\\videos\\clip.mp4\n");
    const QByteArray entryRewritten = asWritten("<cwd>/media/videos/clip.mp4\n");
    const QString big = QStringLiteral("big.m3u");
    const QString small = QStringLiteral("small.m3u");
    // Only the big playlist is meant to fail; small.m3u must still be rewritten and copied.
    const QByteArray bigPlaylist = "#EXTM3U\n" + entry.repeated(entries);
    QVERIFY(writeFile(stagingFolder + big, bigPlaylist));
    QVERIFY(writeFile(stagingFolder + small, "#EXTM3U\n" + entry));
    // The old player copy must survive every fault unchanged.
    const QByteArray old("old\n");
    if (fault == QLatin1String("folder at target"))
        QDir().mkpath(playerFolder + big);
    else
        QVERIFY(writeFile(playerFolder + big, old));
    if (fault == QLatin1String("folder at .new"))
        QDir().mkpath(stagingFolder + big + QStringLiteral(".new"));
    // held is opened only in the Windows row; in the others it stays closed and has no effect.
    QFile held(playerFolder + big);
    if (fault == QLatin1String("open at target"))
        QVERIFY(held.open(QIODevice::ReadOnly));

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
#ifdef Q_OS_UNIX
    // The small playlist stays below the limit; the big one cannot.
    FileSizeLimit limit;
    if (fault.startsWith(QLatin1String("full disk"))) {
        // The limit is applied when the chosen phase starts, so a copy-phase fault lets the
        // rewrite finish first.
        const auto step = fault.endsWith(QLatin1String("copy"))
            ? &ToolsThread::signalCopyingPlVideos
            : &ToolsThread::signalProcessPlVideos;
        connect(
            &thread, step, &thread, [&limit] { limit.apply(1024); }, Qt::DirectConnection);
    }
#else
    // Without a file size limit the full-disk rows cannot be produced, so they are skipped.
    if (fault.startsWith(QLatin1String("full disk")))
        QSKIP("needs a file size limit");
#endif
    runOperation(thread, 1);
#ifdef Q_OS_UNIX
    // Confirms the limit was applied in every full-disk row and in no other, so a pass cannot come
    // from a signal that never fired.
    QCOMPARE(limit.applied, fault.startsWith(QLatin1String("full disk")));
#endif

    // The last two log entries must be the single preparation failure followed by a normal finish.
    QCOMPARE(log.mid(log.size() - 2), oneFailedEnd);
    // Rows with rewritten true failed only while copying, so the staged file holds the completed
    // rewrite; the others keep the original bytes.
    QCOMPARE(readFile(stagingFolder + big),
             rewritten ? asWritten("#EXTM3U\n") + entryRewritten.repeated(entries) : bigPlaylist);
    if (fault == QLatin1String("folder at target"))
        QVERIFY(QFileInfo(playerFolder + big).isDir());
    else
        QCOMPARE(readFile(playerFolder + big), old);
    QCOMPARE(readFile(playerFolder + small), asWritten("#EXTM3U\n") + entryRewritten);
    // No *.new or *.part file may remain in either folder after a failure.
    QCOMPARE(leftovers(stagingFolder), QStringList());
    QCOMPARE(leftovers(playerFolder), QStringList());
}

void TestToolsThread::plantedLinksAreNotFollowed_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("staging .new") << stagingFolder + QStringLiteral("p.m3u.new");
    QTest::newRow("player playlist") << playerFolder + QStringLiteral("p.m3u");
    QTest::newRow("player temporary") << playerFolder + QStringLiteral("p.m3u.part");
}

void TestToolsThread::plantedLinksAreNotFollowed()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts on Windows, regular files that are replaced as such");
#endif
    QFETCH(QString, link);
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(writeFile(QStringLiteral("media/videos/clip.mp4"), "video"));
    QVERIFY(writeFile(stagingFolder + QStringLiteral("p.m3u"),
                      "#EXTM3U\nC:\\XXXXXXXXX\\media\\videos\\clip.mp4\n"));
    QDir().mkpath(playerFolder);
    const QByteArray victim("someone else's file\n");
    QVERIFY(writeFile(QStringLiteral("victim.txt"), victim));
    // The link sits at one of the paths the run writes through and points at a file outside both
    // folders.
    QVERIFY(QFile::link(QDir::current().absoluteFilePath(QStringLiteral("victim.txt")), link));

    ToolsThread thread;
    QStringList log;
    recordSignals(thread, log);
    runOperation(thread, 1);

    // No asWritten() is needed, since this test is skipped on Windows.
    const QByteArray expected = "#EXTM3U\n" + QDir::currentPath().toUtf8()
        + "/media/videos/clip.mp4\n";
    QCOMPARE(readFile(QStringLiteral("victim.txt")), victim);
    QCOMPARE(readFile(stagingFolder + QStringLiteral("p.m3u")), expected);
    QCOMPARE(readFile(playerFolder + QStringLiteral("p.m3u")), expected);
    // The player playlist must be a fresh regular file, not the planted link.
    QVERIFY(!QFileInfo(playerFolder + QStringLiteral("p.m3u")).isSymLink());
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Each folder holds only p.m3u, so a link planted at .new or .part was removed, not left
    // behind.
    QCOMPARE(QDir(stagingFolder).entryList(all), QStringList { QStringLiteral("p.m3u") });
    QCOMPARE(QDir(playerFolder).entryList(all), QStringList { QStringLiteral("p.m3u") });
    QVERIFY(!log.contains(QStringLiteral("preparationFailed 1")));
}

void TestToolsThread::cleanupRequestedOnFinishIsNotLost()
{
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    const int playlists = 20;
    for (int i = 0; i < playlists; ++i)
        QVERIFY(writeFile(stagingFolder + QStringLiteral("p%1.m3u").arg(i), "#EXTM3U\n"));
    QDir().mkpath(playerFolder);

    ToolsThread thread;
    QSemaphore handlerStarted;
    bool runningInHandler = false;
    bool handled = false;
    // As the window does: a queued handler that asks for the clean-up and starts it.
    // Connected first, so its event is posted before the worker is held below.
    connect(&thread, &ToolsThread::signalFinishCopy, this, [&] {
        // this lives on the main thread, so the connection is queued. The handler runs while the
        // worker is still held in its direct handler, which makes isRunning() true here.
        runningInHandler = thread.isRunning();
        // Releasing lets the worker's direct handler go on after its short sleep.
        handlerStarted.release();
        thread.setOperation(3);
        // A plain QThread::start() does nothing on a thread that is still running. The checks
        // below therefore require that this clean-up request is still carried out.
        thread.start();
        handled = true;
    });
    // Holds the worker inside run() until the handler runs, then keeps it there a little
    // longer, so that start() meets a thread that has not ended yet.
    connect(
        &thread, &ToolsThread::signalFinishCopy, &thread,
        [&] {
            // Waits until the queued handler has begun. If the queued connection were made second,
            // its event would never be posted and this wait would never end.
            handlerStarted.acquire();
            QThread::msleep(50);
        },
        Qt::DirectConnection);

    thread.setOperation(1);
    thread.start();
    // QTRY_VERIFY processes events while polling, which is what delivers the queued handler.
    QTRY_VERIFY(handled);
    thread.wait();

    QVERIFY(runningInHandler);
    // temp being gone shows that the clean-up requested during the finish signal did run.
    QVERIFY(!QFileInfo::exists(QStringLiteral("temp")));
    // All 20 copies must exist, so the first run completed despite the clean-up request.
    QCOMPARE(QDir(playerFolder).entryList(QDir::Files).size(), playlists);
}

void TestToolsThread::destructionWaitsForRun()
{
    Sandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Fifty playlists of 100 missing entries each give the run enough work to still be going at
    // the isRunning() check. Every entry is dropped, leaving "#EXTM3U\n".
    const int playlists = 50;
    QByteArray content("#EXTM3U\n");
    for (int i = 0; i < 100; ++i)
        content += "C:\\XXXXXXXXX\\media\\videos\\gone" + QByteArray::number(i) + ".mp4\n";
    for (int i = 0; i < playlists; ++i)
        QVERIFY(writeFile(stagingFolder + QStringLiteral("p%1.m3u").arg(i), content));
    QDir().mkpath(playerFolder);

    {
        // Leaving this scope destroys the thread while run() is active. The checks below need
        // every playlist copied, so destruction must wait for run() to end.
        ToolsThread thread;
        thread.setOperation(1);
        thread.start();
        QVERIFY(thread.isRunning());
    }

    const QStringList copied = QDir(playerFolder).entryList(QDir::Files);
    QCOMPARE(copied.size(), playlists);
    for (const QString &name : copied)
        QCOMPARE(readFile(playerFolder + name), asWritten("#EXTM3U\n"));
}

// QTEST_GUILESS_MAIN supplies a QCoreApplication, whose event loop QTRY_VERIFY spins to deliver
// queued signals.
QTEST_GUILESS_MAIN(TestToolsThread)
#include "tst_toolsthread.moc"
