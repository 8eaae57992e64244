/*
 * Decides from what an attempt saw whether a response body is taken, whether it fits, how the
 * attempt settles and when it is tried again, without touching the disk or the network. judgeBody
 * runs when a success head ends and spaceMissing right after it for an accepted body. settle runs
 * once the attempt ends. overrule runs once the partial file's flushes are known, and nextRetry
 * only for a Retry that is still standing after overrule.
 */
#include "transferpolicy.h"

namespace TransferPolicy {

// The checks run in order: encoding, then status, then the range against resumeFrom and the
// response's own lengths, then the validator. Example: resumeFrom 1000 with "bytes 1000-4999/5000"
// and Content-Length 4000 passes every test and gives expected 5000 and incoming 4000, with whole
// false.
BodyJudgement judgeBody(const ResponseHead &head, qint64 resumeFrom, const QByteArray &validator)
{
    BodyJudgement body;
    // Asked for as it is: an encoded body is not the file, and asking again brings the same.
    if (!head.isIdentity()) {
        body.verdict = BodyJudgement::Verdict::Encoded;
        return body;
    }
    // Any status but 206 is taken as the whole file, so incoming and expected both take
    // Content-Length as the head holds it, and whole stays true.
    if (head.status != 206) {
        body.incoming = body.expected = head.contentLength;
        return body;
    }
    body.whole = false;
    const std::optional<ContentRange> range = ResponseHead::parseContentRange(head.contentRange);
    // A 206 is taken only when a range was asked for and it starts exactly at resumeFrom. Its
    // Content-Length, when given, must match the range's size. The range must also reach the last
    // byte of the total, when a total is known: "1000-1999/5000" fails that test, because the rest
    // of the file would never come.
    if (resumeFrom <= 0 || !range || range->first != resumeFrom
        || (head.contentLength >= 0 && range->last - range->first + 1 != head.contentLength)
        || (range->total >= 0 && range->last + 1 != range->total)) {
        body.verdict = BodyJudgement::Verdict::OtherRange;
        return body;
    }
    // Without the partial file's validator the rest may be another version's.
    if (!head.shows(validator)) {
        body.verdict = BodyJudgement::Verdict::OtherVersion;
        return body;
    }
    // With no total known (total below 0), the range's end plus one is taken as the file's length.
    body.expected = range->total >= 0 ? range->total : range->last + 1;
    body.incoming = range->last - range->first + 1;
    return body;
}

// Returns 0 at once for an unknown length or one that fits, so partialSize is called only for a
// whole body that does not fit. Example: incoming 500 and space 300 with a 250-byte partial gives
// max(0, 500 - 550) = 0 for a whole body, and 200 for a ranged one.
qint64 spaceMissing(const BodyJudgement &body, qint64 space,
                    const std::function<qint64()> &partialSize)
{
    if (body.incoming <= 0 || body.incoming <= space)
        return 0;
    const qint64 reclaimed = body.whole ? partialSize() : 0;
    return qMax<qint64>(0, body.incoming - (space + reclaimed));
}

// Lookup, connection, TLS handshake, timeout and broken-transfer codes. Every other code leads
// settle to Report.
bool isTransient(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_AGAIN:
        return true;
    default:
        return false;
    }
}

// A stop on this side decides first, whatever libcurl returned. Then a libcurl error decides, then
// an accepted body, then the HTTP status. Keep leaves the partial file for resuming, and Drop
// removes it.
Settlement settle(const AttemptEnd &end)
{
    using Fate = PartialFate;
    using Then = TransferThen;
    using Outcome = TransferOutcome;
    switch (end.stop) {
    case TransferStop::NoSpace:
        return { Fate::Keep, Then::Report, Outcome::NoSpace };
    case TransferStop::LocalFailure:
        return { Fate::Keep, Then::Report, Outcome::Failed };
    case TransferStop::Refused:
        return { Fate::Drop, Then::Report, Outcome::Failed };
    case TransferStop::StartOver:
        // Once from 0 at once; a second time, or a server that sends other ranges, is a
        // failure worth a pause.
        if (end.otherRange || end.startedOver)
            return { Fate::Drop, Then::Retry, Outcome::Failed };
        // startsOver is set so that a second StartOver for this transfer takes the Retry branch
        // above.
        return { Fate::Drop, Then::Restart, Outcome::Failed, true };
    case TransferStop::None:
        break;
    }
    // A libcurl error keeps whatever bytes already arrived, so a retry resumes from them.
    if (end.code != CURLE_OK)
        return { Fate::Keep, isTransient(end.code) ? Then::Retry : Then::Report, Outcome::Failed };
    if (end.accepted) {
        if (end.cutShort)
            return { Fate::Keep, Then::Retry, Outcome::Failed };
        return { Fate::Complete, Then::Report, Outcome::Complete };
    }
    if (end.status == 404 || end.status == 410)
        return { Fate::Drop, Then::Report, Outcome::NotFound };
    // The partial holds the whole length or more: it is not this file.
    if (end.status == 416 && !end.startedOver)
        return { Fate::Drop, Then::Restart, Outcome::Failed, true };
    // A 429 or a 5xx retries with the partial kept. Any other status, such as a 403, is reported
    // with the partial still kept.
    if (end.status == 429 || (end.status >= 500 && end.status < 600))
        return { Fate::Keep, Then::Retry, Outcome::Failed };
    return { Fate::Keep, Then::Report, Outcome::Failed };
}

// Example: a Retry/Failed with a NoSpace flush becomes Report/NoSpace. A Report/Failed with a
// NoSpace flush stays Report but becomes NoSpace. A Retry with a clean flush after a cancelAll
// becomes Report/Cancelled.
Settlement overrule(Settlement settlement, Platform::FlushResult flushFailure, bool cancelled)
{
    using Flush = Platform::FlushResult;
    if (flushFailure != Flush::Done && settlement.then != TransferThen::Report) {
        settlement.then = TransferThen::Report;
        settlement.outcome = flushFailure == Flush::NoSpace ? TransferOutcome::NoSpace
                                                            : TransferOutcome::Failed;
    } else if (flushFailure == Flush::NoSpace && settlement.outcome == TransferOutcome::Failed) {
        settlement.outcome = TransferOutcome::NoSpace;
    }
    if (settlement.then != TransferThen::Report && cancelled) {
        settlement.then = TransferThen::Report;
        settlement.outcome = TransferOutcome::Cancelled;
    }
    return settlement;
}

// The count starts again from zero after an attempt that brought madeProgress bytes. Example:
// pauses {1000, 5000}, failures 1 and 10 KB this attempt give failures 2 and a pause of 5000. A
// Retry-After of 90000 raises that pause to 60000. A third small failure gives 3, which is beyond
// the list, so pauseMs stays -1.
RetryStep nextRetry(int failures, qint64 attemptBytes, const QList<int> &pausesMs,
                    qint64 retryAfterMs)
{
    RetryStep step;
    step.failures = (attemptBytes >= madeProgress ? 0 : failures) + 1;
    if (step.failures > pausesMs.size())
        return step;
    step.pauseMs = pausesMs.at(step.failures - 1);
    if (retryAfterMs >= 0)
        step.pauseMs = qMax(step.pauseMs, qMin(retryAfterMs, longestRetryAfterMs));
    return step;
}

} // namespace TransferPolicy
