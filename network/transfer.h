#pragma once

// One queued file from enqueue to report; the loop's, or the flusher's while handed over.

#include "network/curlapi.h"
#include "network/folderbook.h"
#include "network/partialfile.h"
#include "network/ratewindow.h"
#include "network/responsehead.h"
#include "network/transferflusher.h"
#include "network/transferpolicy.h"

#include <QString>
#include <QUrl>

class TransferReader;

struct Transfer {
    Transfer(const TransferDisk &disk, FolderBook::Folder &into, const QString &enqueuedFolder,
             const QUrl &source, const QString &name, qint64 lowSpeedWindowMs)
        : asEnqueued(enqueuedFolder), folder(into.path), url(source), targetPath(into.path + name),
          place(&into), speed(lowSpeedWindowMs, qMax<qint64>(lowSpeedWindowMs / 20, 10)),
          file(disk, into.path, name, source)
    {
    }

    void newAttempt(qint64 now)
    {
        attemptStartMs = now;
        attemptBytes = 0;
        speed.clear();
        speed.add(now, 0);
        resumeFrom = 0;
        head = ResponseHead();
        judged = accepted = otherRange = false;
        stop = TransferStop::None;
        bytesNeeded = 0;
        bytesAnnounced = expected = -1;
        file.newAttempt();
    }

    // Writes, counted against the folder's free space.
    PartialFile::Written append(const char *data, size_t size, TransferFlusher &flusher)
    {
        const qint64 before = file.written();
        const PartialFile::Written written = file.append(data, size, expected, flusher);
        place->writtenSince += file.written() - before;
        return written;
    }
    PartialFile::Written writeBuffer(TransferFlusher &flusher)
    {
        const qint64 before = file.written();
        const PartialFile::Written written = file.writeBuffer(expected, flusher);
        place->writtenSince += file.written() - before;
        return written;
    }

    AttemptEnd end(CURLcode code) const
    {
        AttemptEnd attempt;
        attempt.stop = stop;
        attempt.otherRange = otherRange;
        attempt.startedOver = startedOver;
        attempt.code = code;
        attempt.status = head.status;
        attempt.accepted = accepted;
        attempt.cutShort = expected >= 0 && file.length() != expected;
        return attempt;
    }

    const QString asEnqueued; // the folder as given to the queue, for its result
    const QString folder; // with its "/"
    const QUrl url;
    const QString targetPath;
    TransferReader *reader = nullptr; // for libcurl's callbacks
    FolderBook::Folder *place; // until reported
    int cancelsBefore = 0; // the loop's count of cancelAll()s when it was enqueued
    int failures = 0; // in a row
    bool startedOver = false; // already fetched from 0 once for lack of a usable partial
    qint64 dueMs = 0;

    // One attempt.
    CURL *easy = nullptr;
    curl_slist *requestHeaders = nullptr;
    qint64 attemptStartMs = 0;
    qint64 attemptBytes = 0; // everything the body callback saw
    RateWindow speed; // of attemptBytes, for the low-speed rule
    qint64 resumeFrom = 0;
    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's own account of a failure
    // The response being read; a redirect or an interim answer starts another.
    ResponseHead head;
    bool judged = false; // its body was judged
    bool accepted = false; // its body goes into the partial file
    TransferStop stop = TransferStop::None;
    bool otherRange = false;
    qint64 bytesNeeded = 0; // NoSpace
    qint64 bytesAnnounced = -1;
    qint64 expected = -1; // the whole file's length, when known
    PartialFile file;

    // Once settled.
    TransferThen then = TransferThen::Report;
    TransferOutcome outcome = TransferOutcome::Failed;
    bool committed = false; // complete, handed over to be flushed and renamed
};
