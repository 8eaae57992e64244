#pragma once

// The engine's rules as pure functions: body taken, space enough, how an attempt settles.

#include "app/platform.h"
#include "network/responsehead.h"
#include "network/transferqueue.h"

#include <QList>

#include <curl/curl.h>

#include <functional>

// What stopped an attempt on this side of the connection.
enum class TransferStop {
    None,
    NoSpace, // the body does not fit, or a write or flush found the disk full
    LocalFailure, // the partial file cannot be made, written or flushed
    StartOver, // the partial belongs to other bytes: drop it and fetch from 0
    Refused, // the body is not the file as it is: nothing kept, not retried
};

// What becomes of a transfer once its partial file is settled.
enum class TransferThen {
    Report, // its outcome
    Retry, // after its pause, resuming
    Restart, // at once, from 0
};

enum class PartialFate {
    Complete, // whole: flushed and renamed into place
    Keep, // for resuming, with its record
    Drop,
};

struct BodyJudgement {
    enum class Verdict {
        Accept,
        Encoded, // a Content-Encoding other than identity
        OtherRange, // a 206 for bytes other than those asked for
        OtherVersion, // a 206 that does not show the validator of the bytes kept
    };
    Verdict verdict = Verdict::Accept;
    bool whole = true; // the file from its first byte: it replaces any partial file
    qint64 incoming = -1; // the body's length; -1 when not announced
    qint64 expected = -1; // the whole file's length; -1 when unknown
};

struct AttemptEnd {
    TransferStop stop = TransferStop::None;
    bool otherRange = false; // the StartOver came from a range other than the one asked for
    bool startedOver = false; // the file was already fetched from 0 once for it
    CURLcode code = CURLE_OK;
    int status = 0; // of the last response
    bool accepted = false; // its body went into the partial file
    bool cutShort = false; // ended before the announced length
};

struct Settlement {
    PartialFate partial = PartialFate::Keep;
    TransferThen then = TransferThen::Report;
    TransferOutcome outcome = TransferOutcome::Failed;
    bool startsOver = false; // from 0, once: startedOver from now on
};

struct RetryStep {
    int failures = 0; // in a row, this one included
    qint64 pauseMs = -1; // -1: no retry left
};

namespace TransferPolicy {

// A Retry-After beyond this is not waited for in full.
constexpr qint64 longestRetryAfterMs = 60000;
// An attempt that brought at least this much resets the count of failures.
constexpr qint64 madeProgress = 1024 * 1024;

// resumeFrom and validator: the bytes kept and what they were fetched under (0 and empty
// when nothing was kept).
BodyJudgement judgeBody(const ResponseHead &head, qint64 resumeFrom, const QByteArray &validator);

// What the folder lacks for the body; 0 when it fits. A whole body replaces the partial
// file, whose space comes back: partialSize is asked only when that matters.
qint64 spaceMissing(const BodyJudgement &body, qint64 space,
                    const std::function<qint64()> &partialSize);

// Failures of the way to the server, which another attempt may not meet.
bool isTransient(CURLcode code);

Settlement settle(const AttemptEnd &end);

// What a flush failure found meanwhile, or a cancelAll() since the transfer was enqueued,
// makes of a settlement: bytes that may not be on the disk are never retried into a success.
Settlement overrule(Settlement settlement, Platform::FlushResult flushFailure, bool cancelled);

// Only failures in a row count, so that a line that drops every few hundred megabytes still
// brings the file. retryAfterMs: what the server asked for, -1 when nothing.
RetryStep nextRetry(int failures, qint64 attemptBytes, const QList<int> &pausesMs,
                    qint64 retryAfterMs);

} // namespace TransferPolicy
