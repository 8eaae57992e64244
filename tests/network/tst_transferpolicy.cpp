/*
 * Tests TransferPolicy's decisions for a download attempt, each fed hand-built inputs instead of a
 * live transfer. judgeBody decides from a response head, the resume offset and the saved validator
 * whether the body is accepted and how many bytes to expect; spaceMissing weighs that count
 * against free space; settle maps how an attempt ended to the fate of the partial file, the next
 * step and the outcome; overrule lets a flush result or a cancel override that settlement;
 * nextRetry counts failures and chooses the pause.
 */
#include "network/transferpolicy.h"

#include <QtTest>

// Registering these types lets them be QTest columns and QFETCH targets, the libcurl CURLcode
// among them.
Q_DECLARE_METATYPE(ResponseHead)
Q_DECLARE_METATYPE(BodyJudgement::Verdict)
Q_DECLARE_METATYPE(TransferStop)
Q_DECLARE_METATYPE(TransferThen)
Q_DECLARE_METATYPE(PartialFate)
Q_DECLARE_METATYPE(TransferOutcome)
Q_DECLARE_METATYPE(Platform::FlushResult)
Q_DECLARE_METATYPE(CURLcode)

namespace {

// Every built head carries this tag and this date, so a saved validator of either matches unless a
// row overrides the ETag.
const QByteArray tag = "\"v1\"";
const QByteArray date = "Tue, 01 Dec 2026 10:00:00 GMT";

// Content-Range is stored raw, as the parser would keep it; Last-Modified is always the shared
// date, so rows differ only in status, length, range and ETag.
ResponseHead head(int status, qint64 length, const QByteArray &range = {},
                  const QByteArray &etag = tag)
{
    ResponseHead response;
    response.status = status;
    response.contentLength = length;
    response.contentRange = range;
    response.etag = etag;
    response.lastModified = date;
    return response;
}

} // namespace

class TestTransferPolicy : public QObject
{
    Q_OBJECT

private slots:
    void judgeBody_data();
    void judgeBody();
    void spaceMissing_data();
    void spaceMissing();
    void settle_data();
    void settle();
    void overrule_data();
    void overrule();
    void nextRetry_data();
    void nextRetry();
};

void TestTransferPolicy::judgeBody_data()
{
    QTest::addColumn<ResponseHead>("response");
    QTest::addColumn<qint64>("resumeFrom");
    QTest::addColumn<QByteArray>("validator"); // of the bytes kept
    QTest::addColumn<BodyJudgement::Verdict>("verdict");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("incoming");
    QTest::addColumn<qint64>("expected");

    using V = BodyJudgement::Verdict;
    // For a 200 the body is the whole file: incoming and expected both equal Content-Length, or -1
    // when it is unknown.
    QTest::newRow("200") << head(200, 100) << qint64(0) << QByteArray() << V::Accept << true
                         << qint64(100) << qint64(100);
    QTest::newRow("200 without length") << head(200, -1) << qint64(0) << QByteArray() << V::Accept
                                        << true << qint64(-1) << qint64(-1);
    // A server that ignores the range: the whole file, over the partial one.
    QTest::newRow("200 to a range")
        << head(200, 100) << qint64(40) << tag << V::Accept << true << qint64(100) << qint64(100);
    // Resuming at 40 with bytes 40-99/100 accepts the rest: 60 incoming, 100 expected, and whole
    // false because the 40 kept bytes stay.
    QTest::newRow("206 as asked") << head(206, 60, "bytes 40-99/100") << qint64(40) << tag
                                  << V::Accept << false << qint64(60) << qint64(100);
    // The weak tag no longer matches, but the saved validator is the date, which still matches, so
    // the range is accepted.
    QTest::newRow("206 by date") << head(206, 60, "bytes 40-99/100", "W/\"v1\"") << qint64(40)
                                 << date << V::Accept << false << qint64(60) << qint64(100);
    // With a total of *, the expected size still follows from the range: a last byte of 99 means
    // 100 bytes in all.
    QTest::newRow("206, total unknown") << head(206, -1, "bytes 40-99/*") << qint64(40) << tag
                                        << V::Accept << false << qint64(60) << qint64(100);
    // A range must start at the resume offset, end at the last byte of the total and agree with
    // Content-Length (10 against the 60 it spans); failing any one gives OtherRange.
    QTest::newRow("206 from another byte") << head(206, 50, "bytes 50-99/100") << qint64(40) << tag
                                           << V::OtherRange << false << qint64(-1) << qint64(-1);
    QTest::newRow("206 short of the end") << head(206, 50, "bytes 40-89/100") << qint64(40) << tag
                                          << V::OtherRange << false << qint64(-1) << qint64(-1);
    QTest::newRow("206 length against its range")
        << head(206, 10, "bytes 40-99/100") << qint64(40) << tag << V::OtherRange << false
        << qint64(-1) << qint64(-1);
    // A 206 when no range was asked for (resumeFrom 0) is OtherRange as well.
    QTest::newRow("206 unasked") << head(206, 60, "bytes 40-99/100") << qint64(0) << QByteArray()
                                 << V::OtherRange << false << qint64(-1) << qint64(-1);
    // A different tag, or none at all, means the served bytes may not continue the kept ones:
    // OtherVersion.
    QTest::newRow("206 of another version")
        << head(206, 60, "bytes 40-99/100", "\"v2\"") << qint64(40) << tag << V::OtherVersion
        << false << qint64(-1) << qint64(-1);
    QTest::newRow("206 without validator")
        << head(206, 60, "bytes 40-99/100", QByteArray()) << qint64(40) << tag << V::OtherVersion
        << false << qint64(-1) << qint64(-1);
    // A content-coded body is refused as Encoded even with a 200.
    ResponseHead encoded = head(200, 100);
    encoded.contentEncoding = "gzip";
    QTest::newRow("encoded") << encoded << qint64(0) << QByteArray() << V::Encoded << true
                             << qint64(-1) << qint64(-1);
}

void TestTransferPolicy::judgeBody()
{
    QFETCH(ResponseHead, response);
    QFETCH(qint64, resumeFrom);
    QFETCH(QByteArray, validator);
    QFETCH(BodyJudgement::Verdict, verdict);
    QFETCH(bool, whole);
    QFETCH(qint64, incoming);
    QFETCH(qint64, expected);

    const BodyJudgement body = TransferPolicy::judgeBody(response, resumeFrom, validator);
    QCOMPARE(body.verdict, verdict);
    QCOMPARE(body.whole, whole);
    // Byte counts are compared only for Accept; other verdicts are checked on verdict and whole
    // alone.
    if (verdict == BodyJudgement::Verdict::Accept) {
        QCOMPARE(body.incoming, incoming);
        QCOMPARE(body.expected, expected);
    }
}

void TestTransferPolicy::spaceMissing_data()
{
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("incoming");
    QTest::addColumn<qint64>("space");
    QTest::addColumn<qint64>("partialSize");
    QTest::addColumn<qint64>("missing");
    QTest::addColumn<bool>("partialAsked");

    // Missing bytes are incoming minus free space, floored at zero, and an unknown length (-1)
    // never reports anything missing.
    QTest::newRow("fits") << true << qint64(100) << qint64(100) << qint64(0) << qint64(0) << false;
    QTest::newRow("length unknown")
        << true << qint64(-1) << qint64(0) << qint64(0) << qint64(0) << false;
    // 100 incoming against 70 free leaves 30 missing, and only then is the partial's size asked
    // for.
    QTest::newRow("short") << true << qint64(100) << qint64(70) << qint64(0) << qint64(30) << true;
    // The whole file replaces the partial one, whose space comes back.
    QTest::newRow("whole over a partial: fits with its space")
        << true << qint64(100) << qint64(70) << qint64(40) << qint64(0) << true;
    // 100 needed against 50 free plus the 40 regained still leaves 10 missing.
    QTest::newRow("whole over a partial: short even so")
        << true << qint64(100) << qint64(50) << qint64(40) << qint64(10) << true;
    // The rest goes beside the partial file, which stays.
    QTest::newRow("the rest: the partial stays")
        << false << qint64(100) << qint64(70) << qint64(40) << qint64(30) << false;
    // Negative free space is used as it stands: 100 incoming against -20 gives 120 missing.
    QTest::newRow("no space at all")
        << true << qint64(100) << qint64(-20) << qint64(0) << qint64(120) << true;
}

void TestTransferPolicy::spaceMissing()
{
    QFETCH(bool, whole);
    QFETCH(qint64, incoming);
    QFETCH(qint64, space);
    QFETCH(qint64, partialSize);
    QFETCH(qint64, missing);
    QFETCH(bool, partialAsked);

    BodyJudgement body;
    body.whole = whole;
    body.incoming = incoming;
    // The lambda notes whether the partial's size was queried; it should run only for a whole
    // download that does not fit in the free space alone.
    bool asked = false;
    QCOMPARE(TransferPolicy::spaceMissing(body, space,
                                          [&] {
                                              asked = true;
                                              return partialSize;
                                          }),
             missing);
    // Looked at only when it matters: a file system query per file otherwise.
    QCOMPARE(asked, partialAsked);
}

void TestTransferPolicy::settle_data()
{
    QTest::addColumn<TransferStop>("stop");
    QTest::addColumn<bool>("startedOver");
    QTest::addColumn<CURLcode>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<PartialFate>("partial");
    QTest::addColumn<TransferThen>("then");
    QTest::addColumn<TransferOutcome>("outcome");

    using S = TransferStop;
    using F = PartialFate;
    using T = TransferThen;
    using O = TransferOutcome;
    const CURLcode ok = CURLE_OK;
    // An accepted 200 that was not cut short completes; cut short, the partial is kept and
    // retried.
    QTest::newRow("whole") << S::None << false << ok << 200 << true << false << F::Complete
                           << T::Report << O::Complete;
    QTest::newRow("ended short") << S::None << false << ok << 200 << true << true << F::Keep
                                 << T::Retry << O::Failed;
    // 404 and 410 drop the partial and report NotFound.
    QTest::newRow("404") << S::None << false << ok << 404 << false << false << F::Drop << T::Report
                         << O::NotFound;
    QTest::newRow("410") << S::None << false << ok << 410 << false << false << F::Drop << T::Report
                         << O::NotFound;
    // The partial holds the whole length or more: dropped, and the file fetched once from 0.
    QTest::newRow("416") << S::None << false << ok << 416 << false << false << F::Drop << T::Restart
                         << O::Failed;
    // Having already started over, a second 416 is reported with the partial kept, so a restart
    // cannot repeat without end.
    QTest::newRow("416 after starting over")
        << S::None << true << ok << 416 << false << false << F::Keep << T::Report << O::Failed;
    // 429 and 503 keep the partial and retry, while 403 is reported as a failure at once.
    QTest::newRow("429") << S::None << false << ok << 429 << false << false << F::Keep << T::Retry
                         << O::Failed;
    QTest::newRow("503") << S::None << false << ok << 503 << false << false << F::Keep << T::Retry
                         << O::Failed;
    QTest::newRow("403") << S::None << false << ok << 403 << false << false << F::Keep << T::Report
                         << O::Failed;
    // A receive error after an accepted 200 retries with the partial kept; a refused certificate,
    // with status 0 and nothing accepted, is reported instead.
    QTest::newRow("connection dropped") << S::None << false << CURLE_RECV_ERROR << 200 << true
                                        << true << F::Keep << T::Retry << O::Failed;
    QTest::newRow("certificate refused") << S::None << false << CURLE_PEER_FAILED_VERIFICATION << 0
                                         << false << false << F::Keep << T::Report << O::Failed;
    // A local stop decides the result whatever the write error code says: NoSpace reports NoSpace,
    // a local failure reports Failed, and a refused encoded body also drops the partial.
    QTest::newRow("no space") << S::NoSpace << false << CURLE_WRITE_ERROR << 200 << false << false
                              << F::Keep << T::Report << O::NoSpace;
    QTest::newRow("local failure") << S::LocalFailure << false << CURLE_WRITE_ERROR << 200 << true
                                   << true << F::Keep << T::Report << O::Failed;
    QTest::newRow("encoded") << S::Refused << false << CURLE_WRITE_ERROR << 200 << false << false
                             << F::Drop << T::Report << O::Failed;
    // StartOver drops the partial and restarts once; if the attempt had already started over, it
    // retries instead of restarting again.
    QTest::newRow("changed on the server") << S::StartOver << false << CURLE_WRITE_ERROR << 206
                                           << false << false << F::Drop << T::Restart << O::Failed;
    QTest::newRow("changed again") << S::StartOver << true << CURLE_WRITE_ERROR << 206 << false
                                   << false << F::Drop << T::Retry << O::Failed;
}

void TestTransferPolicy::settle()
{
    QFETCH(TransferStop, stop);
    QFETCH(bool, startedOver);
    QFETCH(CURLcode, code);
    QFETCH(int, status);
    QFETCH(bool, accepted);
    QFETCH(bool, cutShort);
    QFETCH(PartialFate, partial);
    QFETCH(TransferThen, then);
    QFETCH(TransferOutcome, outcome);

    AttemptEnd end;
    end.stop = stop;
    end.startedOver = startedOver;
    end.code = code;
    end.status = status;
    end.accepted = accepted;
    end.cutShort = cutShort;
    const Settlement settlement = TransferPolicy::settle(end);
    QCOMPARE(settlement.partial, partial);
    QCOMPARE(settlement.then, then);
    // The outcome is checked only when reporting, and startsOver must be true exactly when the
    // next step is Restart.
    if (then == TransferThen::Report)
        QCOMPARE(settlement.outcome, outcome);
    QCOMPARE(settlement.startsOver, then == TransferThen::Restart);
}

void TestTransferPolicy::overrule_data()
{
    QTest::addColumn<TransferThen>("then");
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<Platform::FlushResult>("flush");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<TransferThen>("finalThen");
    QTest::addColumn<TransferOutcome>("finalOutcome");

    using T = TransferThen;
    using O = TransferOutcome;
    using R = Platform::FlushResult;
    // A flush that succeeds, with no cancel, leaves the settlement as it was.
    QTest::newRow("nothing") << T::Retry << O::Failed << R::Done << false << T::Retry << O::Failed;
    // Bytes that may not be on the disk are never retried into an apparent success.
    QTest::newRow("retry after a failed flush")
        << T::Retry << O::Failed << R::Failed << false << T::Report << O::Failed;
    // A full disk found at flush turns any next step into reporting NoSpace, whether the step was
    // a restart or a report.
    QTest::newRow("restart after a full disk")
        << T::Restart << O::Failed << R::NoSpace << false << T::Report << O::NoSpace;
    QTest::newRow("failure found full")
        << T::Report << O::Failed << R::NoSpace << false << T::Report << O::NoSpace;
    // A cancel leaves a reported completion alone but turns a pending retry into a Cancelled
    // report.
    QTest::newRow("reported complete stays")
        << T::Report << O::Complete << R::Done << true << T::Report << O::Complete;
    QTest::newRow("retry after a cancel")
        << T::Retry << O::Failed << R::Done << true << T::Report << O::Cancelled;
}

void TestTransferPolicy::overrule()
{
    QFETCH(TransferThen, then);
    QFETCH(TransferOutcome, outcome);
    QFETCH(Platform::FlushResult, flush);
    QFETCH(bool, cancelled);
    QFETCH(TransferThen, finalThen);
    QFETCH(TransferOutcome, finalOutcome);

    // The settlement is given as partial fate, next step and outcome; the fate is fixed to Keep,
    // since only the step and the outcome are checked.
    const Settlement settlement = TransferPolicy::overrule({ PartialFate::Keep, then, outcome },
                                                           flush, cancelled);
    QCOMPARE(settlement.then, finalThen);
    QCOMPARE(settlement.outcome, finalOutcome);
}

void TestTransferPolicy::nextRetry_data()
{
    QTest::addColumn<int>("failures"); // before this one
    QTest::addColumn<qint64>("attemptBytes");
    QTest::addColumn<qint64>("retryAfterMs");
    QTest::addColumn<int>("failuresAfter");
    QTest::addColumn<qint64>("pauseMs");

    const qint64 progress = TransferPolicy::madeProgress;
    // Pauses come from the list {1000, 4000, 15000}, indexed by the failures before this one: the
    // first failure pauses 1000, the third 15000, and a fourth gets -1, meaning no retry.
    QTest::newRow("first") << 0 << qint64(0) << qint64(-1) << 1 << qint64(1000);
    QTest::newRow("third") << 2 << qint64(0) << qint64(-1) << 3 << qint64(15000);
    QTest::newRow("none left") << 3 << qint64(0) << qint64(-1) << 4 << qint64(-1);
    // A line that drops after bringing a good part of the file starts its count again.
    QTest::newRow("progress made") << 3 << progress << qint64(-1) << 1 << qint64(1000);
    // Retry-After replaces the step when it is longer (5000 over 1000) and is ignored when shorter
    // (500 under 4000); an hour is cut to longestRetryAfterMs.
    QTest::newRow("Retry-After longer") << 0 << qint64(0) << qint64(5000) << 1 << qint64(5000);
    QTest::newRow("Retry-After shorter") << 1 << qint64(0) << qint64(500) << 2 << qint64(4000);
    QTest::newRow("Retry-After capped")
        << 0 << qint64(0) << qint64(3600000) << 1 << TransferPolicy::longestRetryAfterMs;
}

void TestTransferPolicy::nextRetry()
{
    QFETCH(int, failures);
    QFETCH(qint64, attemptBytes);
    QFETCH(qint64, retryAfterMs);
    QFETCH(int, failuresAfter);
    QFETCH(qint64, pauseMs);

    // The step list is passed in, so these rows fix the pauses rather than relying on a default
    // list.
    const RetryStep step = TransferPolicy::nextRetry(failures, attemptBytes, { 1000, 4000, 15000 },
                                                     retryAfterMs);
    QCOMPARE(step.failures, failuresAfter);
    QCOMPARE(step.pauseMs, pauseMs);
}

QTEST_GUILESS_MAIN(TestTransferPolicy)
#include "tst_transferpolicy.moc"
