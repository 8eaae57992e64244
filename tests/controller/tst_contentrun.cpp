// The rules of a content run: what a file's end makes of it, the share shown, the time and
// size told to the window, and what the run came to.

#include "controller/contentrun.h"

#include <QtTest>

namespace {

// Byte sizes in the rows below are whole mebibytes, so the folderBytes sums can be checked by
// hand, for example 100 MiB over 2.5 files gives 40 MiB a file.
constexpr qint64 mib = 1024 * 1024;

// Builds the progress a run reads. Only the four fields each test varies are set.
TransferProgress progressOf(qint64 received, double inFlight, qint64 rate, qint64 toCome)
{
    TransferProgress progress;
    progress.bytesReceived = received;
    progress.filesInFlight = inFlight;
    progress.bytesPerSecond = rate;
    progress.bytesToCome = toCome;
    return progress;
}

// Notes the present files first, then enough completed ones to reach done. So done counts both
// kinds and present must not exceed done. Every file shares one path per kind.
ContentRun folderOf(int total, int done, int present = 0)
{
    ContentRun run;
    run.startFolder(total);
    for (int i = 0; i < present; ++i)
        run.noteFile(TransferOutcome::AlreadyPresent, QStringLiteral("./media/videos/p"));
    for (int i = present; i < done; ++i)
        run.noteFile(TransferOutcome::Complete, QStringLiteral("./media/videos/f"));
    return run;
}

} // namespace

// The enums need metatype registration before addColumn and QFETCH can carry them as columns.
Q_DECLARE_METATYPE(TransferOutcome)
Q_DECLARE_METATYPE(ContentRun::FileVerdict)
Q_DECLARE_METATYPE(ContentRun::Outcome)

class TestContentRun : public QObject
{
    Q_OBJECT

private slots:
    void fileVerdict_data();
    void fileVerdict();
    void fraction_data();
    void fraction();
    void secondsLeft_data();
    void secondsLeft();
    void folderBytes_data();
    void folderBytes();
    void outcome_data();
    void outcome();
};

// A run of two files with one noted: only outcomes that count as missing keep outcome() from
// Complete, and only Held verdicts add to heldPaths.
void TestContentRun::fileVerdict_data()
{
    QTest::addColumn<TransferOutcome>("transfer");
    QTest::addColumn<ContentRun::FileVerdict>("verdict");
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("notOnServer");
    QTest::addColumn<int>("held");

    using V = ContentRun::FileVerdict;
    QTest::newRow("complete") << TransferOutcome::Complete << V::Held << 0 << 0 << 1;
    QTest::newRow("already present") << TransferOutcome::AlreadyPresent << V::Held << 0 << 0 << 1;
    // No later run could fetch it either: it holds nothing back.
    QTest::newRow("unsafe name") << TransferOutcome::RefusedName << V::Skipped << 0 << 0 << 0;
    QTest::newRow("not found") << TransferOutcome::NotFound << V::NotOnServer << 1 << 1 << 0;
    QTest::newRow("failed") << TransferOutcome::Failed << V::Missing << 1 << 0 << 0;
    QTest::newRow("no space") << TransferOutcome::NoSpace << V::NoSpace << 1 << 0 << 0;
    QTest::newRow("cancelled") << TransferOutcome::Cancelled << V::Missing << 1 << 0 << 0;
}

void TestContentRun::fileVerdict()
{
    QFETCH(TransferOutcome, transfer);
    QFETCH(ContentRun::FileVerdict, verdict);
    QFETCH(int, missing);
    QFETCH(int, notOnServer);
    QFETCH(int, held);

    QCOMPARE(ContentRun::verdictOf(transfer), verdict);
    ContentRun run;
    // A total of 2 keeps the folder open after one file, so filesDone is checked before the folder
    // ends.
    run.startFolder(2);
    run.noteFile(transfer, QStringLiteral("./media/videos/a.mp4"));
    QCOMPARE(run.filesDone, 1);
    QCOMPARE(run.missingFiles, missing);
    QCOMPARE(run.notOnServer, notOnServer);
    QCOMPARE(run.heldPaths.size(), held);
    QCOMPARE(run.outcome() == ContentRun::Outcome::Complete, missing == 0);
}

// The expected values follow (done + inFlight) / total, held at or above the shown value and
// capped at 1. For example (1 + 1) / 4 = 0.5, while (1 + 0.2) / 4 = 0.3 is held at the shown 0.6,
// and (2 + 1.5) / 2 = 1.75 is capped at 1.
void TestContentRun::fraction_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<float>("shown");
    QTest::addColumn<double>("inFlight");
    QTest::addColumn<float>("fraction");

    QTest::newRow("nothing yet") << 4 << 0 << 0.0f << 0.0 << 0.0f;
    QTest::newRow("files in flight count") << 4 << 1 << 0.25f << 1.0 << 0.5f;
    QTest::newRow("never back when a file in flight restarts") << 4 << 1 << 0.6f << 0.2 << 0.6f;
    QTest::newRow("never beyond the whole") << 2 << 2 << 0.9f << 1.5 << 1.0f;
    QTest::newRow("no folder under way keeps what was shown") << 0 << 0 << 0.3f << 1.0 << 0.3f;
}

void TestContentRun::fraction()
{
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(float, shown);
    QFETCH(double, inFlight);
    QFETCH(float, fraction);

    ContentRun run = folderOf(total, done);
    // Setting the shown value directly stands in for what earlier calls would have left, which is
    // what the never-back rows rely on.
    run.shownFraction = shown;
    QCOMPARE(run.fraction(inFlight), fraction);
}

// -1 means no estimate: too little time elapsed, no rate, or nothing done yet to measure a file
// rate from.
void TestContentRun::secondsLeft_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("inFlight");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("toCome");
    QTest::addColumn<int>("seconds");

    // The last files all in flight with known lengths: from the bytes to come.
    QTest::newRow("bytes to come") << 3 << 1 << qint64(5000) << 0.5 << 2 * mib << 20 * mib << 11;
    // More files left than in flight: from the rate of files (10 s for 2 of 10 files).
    QTest::newRow("rate of files") << 10 << 2 << qint64(10000) << 0.0 << mib << qint64(-1) << 41;
    QTest::newRow("a length unknown") << 3 << 1 << qint64(6000) << 1.0 << mib << qint64(-1) << 4;
    QTest::newRow("not settled yet") << 3 << 1 << qint64(2999) << 0.5 << mib << mib << -1;
    QTest::newRow("no rate") << 3 << 1 << qint64(9000) << 0.5 << qint64(0) << mib << -1;
    QTest::newRow("nothing done") << 10 << 0 << qint64(9000) << 0.0 << mib << qint64(-1) << -1;
}

void TestContentRun::secondsLeft()
{
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(qint64, elapsedMs);
    QFETCH(double, inFlight);
    QFETCH(qint64, rate);
    QFETCH(qint64, toCome);
    QFETCH(int, seconds);

    const ContentRun run = folderOf(total, done);
    // The last argument, 4, is the same in every row. Bytes received is 0 here, since only the
    // rate, the bytes to come and the share in flight feed the estimate.
    QCOMPARE(run.secondsLeft(elapsedMs, progressOf(0, inFlight, rate, toCome), 4), seconds);
}

// The exact rows add received and to-come: 120 + 360 = 480 MiB. The inexact rows scale what
// fetched files brought: 100 MiB over 2.5 files is 40 MiB a file, times 10 files, giving 400. In
// the present row, 80 MiB over the 2 fetched files, times the 8 files not present, gives 320.
void TestContentRun::folderBytes_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("present");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<double>("inFlight");
    QTest::addColumn<qint64>("toCome");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("exact");

    QTest::newRow("every file left in flight")
        << 3 << 1 << 0 << 120 * mib << 1.2 << 360 * mib << 480 * mib << true;
    QTest::newRow("from the files so far")
        << 10 << 2 << 0 << 100 * mib << 0.5 << qint64(-1) << 400 * mib << false;
    // Files that were here brought no bytes: only those fetched tell the others' size.
    QTest::newRow("present files left out")
        << 12 << 6 << 4 << 80 * mib << 0.0 << qint64(-1) << 320 * mib << false;
    // Done plus in flight is 0.5, under one whole file, so there is no size and -1 is expected.
    QTest::newRow("less than a file so far")
        << 10 << 0 << 0 << 3 * mib << 0.5 << qint64(-1) << qint64(-1) << false;
}

void TestContentRun::folderBytes()
{
    QFETCH(int, total);
    QFETCH(int, done);
    QFETCH(int, present);
    QFETCH(qint64, received);
    QFETCH(double, inFlight);
    QFETCH(qint64, toCome);
    QFETCH(qint64, bytes);
    QFETCH(bool, exact);

    ContentRun run = folderOf(total, done, present);
    // Progress counts bytes from the run's start, so the 1000 bytes of earlier folders are added
    // to received and must be subtracted again.
    run.folderStartBytes = 1000; // bytes of earlier folders
    // Starting from the opposite of the expected flag proves the method writes it rather than
    // leaving it as it was.
    bool wasExact = !exact;
    QCOMPARE(run.folderBytes(progressOf(1000 + received, inFlight, mib, toCome), 4, &wasExact),
             bytes);
    QCOMPARE(wasExact, exact);
}

// report -1 marks an unknown count; it appears in the row where a folder list failed.
void TestContentRun::outcome_data()
{
    QTest::addColumn<QList<TransferOutcome>>("files");
    QTest::addColumn<int>("failedLists");
    QTest::addColumn<bool>("initialIncomplete");
    QTest::addColumn<ContentRun::Outcome>("outcome");
    QTest::addColumn<int>("report");

    using O = ContentRun::Outcome;
    using T = TransferOutcome;
    QTest::newRow("all here") << QList<T> { T::Complete, T::AlreadyPresent } << 0 << false
                              << O::Complete << 0;
    QTest::newRow("an unsafe name skipped")
        << QList<T> { T::Complete, T::RefusedName } << 0 << false << O::Complete << 0;
    QTest::newRow("two missing") << QList<T> { T::Failed, T::NotFound, T::Complete } << 0 << false
                                 << O::Incomplete << 2;
    // Without a list nobody knows how many are missing: never a count too low.
    QTest::newRow("a list missing") << QList<T> { T::Failed } << 1 << false << O::ListMissing << -1;
    // The update arrived whole, the initial pack did not.
    QTest::newRow("initial pack incomplete")
        << QList<T> { T::Complete } << 0 << true << O::Incomplete << 0;
}

void TestContentRun::outcome()
{
    QFETCH(QList<TransferOutcome>, files);
    QFETCH(int, failedLists);
    QFETCH(bool, initialIncomplete);
    QFETCH(ContentRun::Outcome, outcome);
    QFETCH(int, report);

    ContentRun run;
    run.startFolder(files.size());
    for (TransferOutcome file : qAsConst(files))
        run.noteFile(file, QStringLiteral("./media/videos/a.mp4"));
    // The counters are set after the files are noted, so the file verdicts alone do not decide the
    // outcome.
    run.failedLists = failedLists;
    // With every file held, this flag alone turns the outcome into Incomplete, while the missing
    // count stays 0.
    run.initialIncomplete = initialIncomplete;
    // Each row notes exactly as many files as startFolder announced, so the folder must count as
    // done before its outcome is read.
    QVERIFY(run.folderDone());
    QCOMPARE(run.outcome(), outcome);
    QCOMPARE(run.missingReport(), report);
}

// The tests need an event loop but no window, so a core application runs them.
QTEST_GUILESS_MAIN(TestContentRun)

#include "tst_contentrun.moc"
