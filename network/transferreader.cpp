/*
 * Reads each transfer's response through libcurl's callbacks. The header callback follows the
 * heads, and at the end of a 200 or 206 head it judges once whether the body is taken. The body
 * callback then appends the bytes to the partial file and posts checkpoints to the flusher.
 * Returning anything other than the size given makes libcurl abort the transfer. That is how a
 * refusal, a full disk or a failed write ends an attempt, with the reason left in the Transfer's
 * stop for settle to read.
 */
#include "transferreader.h"

#include "network/transfer.h"

#include <QFileInfo>

#include <cstring>

TransferReader::TransferReader(FolderBook &book, TransferFlusher &diskSide)
    : folders(book), flusher(diskSide)
{
}

// judged marks a head whose body was already judged. A new status line clears it, so a later
// response's head in the same transfer is judged afresh.
size_t TransferReader::onHeader(char *data, size_t size, size_t count, void *pointer)
{
    auto *t = static_cast<Transfer *>(pointer);
    const size_t length = size * count;
    // Past the head of the body taken, only another response's status line is read.
    if (t->judged && (length < 5 || std::memcmp(data, "HTTP/", 5) != 0))
        return length;
    switch (t->head.read(data, length)) {
    case ResponseHead::Line::Status:
        t->judged = false;
        break;
    case ResponseHead::Line::End:
        // Only a success carries the file.
        if (!t->judged && (t->head.status == 200 || t->head.status == 206)) {
            t->judged = true;
            // Returning 0 aborts the transfer. acceptBody has already recorded why in stop.
            if (!t->reader->acceptBody(*t))
                return 0;
        }
        break;
    case ResponseHead::Line::Field:
        break;
    }
    return length;
}

// attemptBytes counts every byte, error bodies included, because the low-speed rule and the retry
// reset in nextRetry both read it.
size_t TransferReader::onBody(char *data, size_t size, size_t count, void *pointer)
{
    auto *t = static_cast<Transfer *>(pointer);
    const size_t length = size * count;
    t->attemptBytes += qint64(length);
    // Bodies of error answers are read and dropped, so that the connection stays usable.
    if (!t->accepted)
        return length;
    if (t->stop != TransferStop::None)
        return 0;
    TransferReader &reader = *t->reader;
    const PartialFile::Written written = t->append(data, length, reader.flusher);
    // A short write sets stop so that settle knows whether the disk was full or the write failed.
    if (written != PartialFile::Written::Done) {
        t->stop = written == PartialFile::Written::NoSpace ? TransferStop::NoSpace
                                                           : TransferStop::LocalFailure;
        return 0;
    }
    // takeCheckpoint decides when a checkpoint is due. The flusher flushes and records the length
    // while this thread goes on reading. keptAny tells the folder book that partial files may now
    // be in this folder.
    if (t->file.takeCheckpoint()) {
        t->place->keptAny = true;
        reader.flusher.checkpoint(t->file, t->file.written());
    }
    // Only bytes written into an accepted body count towards bytesReceived.
    reader.received += qint64(length);
    return length;
}

// Every refusal sets stop and returns false. Only a success sets accepted, and onBody writes
// nothing until it is set.
bool TransferReader::acceptBody(Transfer &t)
{
    const BodyJudgement body = TransferPolicy::judgeBody(t.head, t.resumeFrom, t.file.validator());
    switch (body.verdict) {
    case BodyJudgement::Verdict::Accept:
        break;
    case BodyJudgement::Verdict::Encoded:
        qCWarning(lcTransfer) << t.url.toString() << "sent with Content-Encoding"
                              << t.head.contentEncoding;
        t.stop = TransferStop::Refused;
        return false;
    case BodyJudgement::Verdict::OtherRange:
    case BodyJudgement::Verdict::OtherVersion:
        qCDebug(lcTransfer) << t.url.toString()
                            << "sent another range or version:" << t.head.contentRange;
        t.stop = TransferStop::StartOver;
        t.otherRange = body.verdict == BodyJudgement::Verdict::OtherRange;
        return false;
    }
    t.expected = body.expected;
    // The space check needs an announced length. The partial file's size is counted back only for
    // a whole body, and only when the partial is a regular file rather than a link.
    if (body.incoming > 0) {
        const qint64 missing = TransferPolicy::spaceMissing(
            body, folders.spaceFor(*t.place, steadyNowMs()), [&t] {
                const QFileInfo old(t.file.path());
                return old.isFile() && !old.isSymLink() ? old.size() : 0;
            });
        if (missing > 0) {
            t.stop = TransferStop::NoSpace;
            t.bytesNeeded = missing;
            t.bytesAnnounced = body.incoming;
            qCWarning(lcTransfer) << t.url.toString() << "does not fit:" << missing
                                  << "bytes missing";
            return false;
        }
    }
    if (body.whole) {
        // The whole file: whatever partial there was goes. The partial folder is kept until
        // the folder's last transfer, instead of made and removed per file.
        t.resumeFrom = 0;
        if (!folders.makePartialFolder(*t.place)) {
            qCWarning(lcTransfer) << "cannot make" << TransferQueue::partialFolder(t.folder);
            t.stop = TransferStop::LocalFailure;
            return false;
        }
        // The partial file begins again from 0 under this response's validator, so later resumes
        // ask for this version.
        if (!t.file.restart(t.head.resumeValidator())) {
            t.stop = TransferStop::LocalFailure;
            return false;
        }
    }
    t.accepted = true;
    return true;
}
