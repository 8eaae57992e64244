/*
 * Runs the transfers on a thread of its own around a libcurl multi handle. Commands from the
 * owner's thread arrive through a mutex-guarded list and a multi wakeup. Each turn of the loop
 * applies them, takes back what the flusher finished, starts due transfers, drives libcurl,
 * settles finished attempts, applies the low-speed rule and reports progress. A transfer goes from
 * waiting to active, then often through the flusher, and back to waiting or out as a report.
 * flushingPaths and committing track what the flusher holds, so startDue skips a file whose
 * partial is still being settled and stops starting anything when too many finished files wait.
 * Results and progress are posted to the owner's thread.
 */
#include "transferworker.h"

#include "network/transfer.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace {

// Finished files waiting to be flushed, each with its file open: no new transfer starts
// while there are this many.
constexpr int mostCommitting = 64;
// The loop looks at the clocks (low-speed rule, progress) this often while transfers run.
constexpr int activeTickMs = 50;
// With nothing running the loop still wakes this often. Commands and the flusher wake it sooner
// through multi_wakeup.
constexpr int idleTickMs = 1000;

QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

// Shares TLS sessions and DNS results among the easy handles, allows HTTP/2 multiplexing and caps
// connections per host at transfersInFlight, with a minimum of 1. The thread is started in the
// body, after every member initializer has run.
TransferWorker::TransferWorker(TransferQueue *owner, const AppConfig &settings,
                               const TransferDisk &diskCalls, const QByteArray &trusted)
    : queue(owner), config(settings), disk(diskCalls), trustedPem(trusted), curl(*CurlApi::get()),
      multi(curl.multi_init()), share(curl.share_init()),
      handles(curl, trustedPem, share, &TransferReader::onHeader, &TransferReader::onBody),
      folders(diskCalls, settings.diskSpaceMarginBytes),
      flusher(diskCalls, [this] { curl.multi_wakeup(multi); }), reader(folders, flusher)
{
    curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    const long inFlight = std::max(1, settings.transfersInFlight);
    curl.multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl.multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, inFlight);
    thread = std::thread([this] { run(); });
}

// quitting makes run cancel everything, drain the flusher and return. The handles, the multi
// handle and the share are cleaned only after join, because the thread uses them until then.
TransferWorker::~TransferWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    curl.multi_wakeup(multi);
    thread.join();
    handles.clear();
    curl.multi_cleanup(multi);
    curl.share_cleanup(share);
}

void TransferWorker::enqueue(const QString &folder, const QUrl &url, const QString &name)
{
    post({ Command::Kind::Add, folder, url, name });
}

void TransferWorker::cancelAll()
{
    post({ Command::Kind::CancelAll, {}, {}, {} });
}

// The wakeup comes after the lock is released and makes multi_poll return, so run takes the
// command on its next turn.
void TransferWorker::post(Command command)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::move(command));
    }
    curl.multi_wakeup(multi);
}

// Swapping takes every pending command under the lock at once. Commands are applied before quit is
// honoured, so an Add that arrives with the quit still ends reported as Cancelled.
void TransferWorker::run()
{
    for (;;) {
        std::vector<Command> batch;
        bool quit = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch.swap(commands);
            quit = quitting;
        }
        for (Command &command : batch)
            apply(command);
        if (quit) {
            cancelEverything();
            flusher.drain();
            collectFlushed(steadyNowMs());
            return;
        }

        qint64 now = steadyNowMs();
        collectFlushed(now);
        // startDue runs both before and after multi_perform. Before, it starts transfers whose
        // pause has ended. After, it fills slots freed by finished or slow attempts.
        startDue(now);
        int running = 0;
        curl.multi_perform(multi, &running);
        now = steadyNowMs();
        collectDone();
        enforceLowSpeed(now);
        const size_t before = active.size();
        startDue(now);
        reportProgress(now);
        // When this turn started a transfer, the poll returns at once so that the next
        // multi_perform drives it.
        const int timeout = active.size() > before ? 0 : pollTimeout(now);
        curl.multi_poll(multi, nullptr, 0, timeout, nullptr);
    }
}

// cancelsBefore records the cancel count, so proceed can tell whether a cancelAll came after this
// transfer was enqueued.
void TransferWorker::apply(Command &command)
{
    if (command.kind == Command::Kind::CancelAll) {
        cancelEverything();
        return;
    }
    FolderBook::Folder &folder = folders.enter(withSlash(command.folder));
    auto transfer = std::make_unique<Transfer>(disk, folder, command.folder, command.url,
                                               command.name, config.lowSpeedWindowMs);
    transfer->reader = &reader;
    transfer->cancelsBefore = cancels;
    waiting.push_back(std::move(transfer));
}

void TransferWorker::startDue(qint64 now)
{
    // A full commit backlog stops every start, whatever slots are free.
    const size_t limit = size_t(std::max(1, config.transfersInFlight));
    if (committing >= mostCommitting)
        return;
    // Walks waiting in order and starts each transfer that is due and whose file is free, until
    // limit transfers are active. It skips those still pausing and those whose partial file an
    // active transfer or the flusher holds.
    for (auto it = waiting.begin(); it != waiting.end() && active.size() < limit;) {
        const QString &path = (*it)->file.path();
        // The same file twice: the second waits and then finds the first's result.
        const bool sameFileBusy = std::any_of(active.begin(), active.end(),
                                              [&](const auto &running) {
                                                  return running->file.path() == path;
                                              })
            || std::find(flushingPaths.begin(), flushingPaths.end(), path) != flushingPaths.end();
        if ((*it)->dueMs > now || sameFileBusy) {
            ++it;
            continue;
        }
        std::unique_ptr<Transfer> transfer = std::move(*it);
        it = waiting.erase(it);
        start(std::move(transfer), now);
    }
}

// Checks the target and the folder again, because either may have changed while the transfer
// waited. If no handle can be taken or added, the transfer is reported as Failed with its partial
// closed.
void TransferWorker::start(std::unique_ptr<Transfer> transfer, qint64 now)
{
    Transfer &t = *transfer;
    if (QFileInfo::exists(t.targetPath)) {
        report(t, TransferOutcome::AlreadyPresent);
        return;
    }
    if (!t.place->exists) {
        qCWarning(lcTransfer) << "no folder" << t.folder;
        report(t, TransferOutcome::Failed);
        return;
    }
    t.newAttempt(now);
    // In a folder that had no partial files and kept none since there is nothing to look for.
    t.resumeFrom = t.file.resume(t.place->mayHoldPartials());
    t.easy = handles.take(t.url, t.resumeFrom, t.file.validator(), &t, &t.requestHeaders,
                          t.errorText);
    if (!t.easy) {
        t.file.close();
        report(t, TransferOutcome::Failed);
        return;
    }
    qCDebug(lcTransfer) << "fetching" << t.url.toString() << "from" << t.resumeFrom;
    active.push_back(std::move(transfer));
    // The transfer is already in active, so detach can find it and return the handle to the pool.
    if (curl.multi_add_handle(multi, t.easy) != CURLM_OK) {
        std::unique_ptr<Transfer> failed = detach(&t);
        failed->file.close();
        report(*failed, TransferOutcome::Failed);
    }
}

// Precondition: transfer is in active. The easy handle and its header list go back to the pool,
// and both pointers are cleared on the transfer.
std::unique_ptr<Transfer> TransferWorker::detach(Transfer *transfer)
{
    const auto it = std::find_if(active.begin(), active.end(), [transfer](const auto &running) {
        return running.get() == transfer;
    });
    std::unique_ptr<Transfer> detached = std::move(*it);
    active.erase(it);
    curl.multi_remove_handle(multi, detached->easy);
    handles.give(detached->easy, detached->requestHeaders);
    detached->easy = nullptr;
    detached->requestHeaders = nullptr;
    return detached;
}

// Reads every message until the queue is empty. CURLINFO_PRIVATE gives back the Transfer the
// handle was taken for.
void TransferWorker::collectDone()
{
    int left = 0;
    while (CURLMsg *message = curl.multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        void *pointer = nullptr;
        curl.easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
        const Transfer &t = *static_cast<Transfer *>(pointer);
        const AttemptEnd end = t.end(message->data.result);
        // The error text names the cause ("certificate name does not match..."), where the
        // code's own text is only its kind.
        if (end.code != CURLE_OK)
            qCDebug(lcTransfer) << t.url.toString() << "failed:" << curl.easy_strerror(end.code)
                                << (t.errorText[0] ? t.errorText : "");
        else if (!t.accepted)
            qCDebug(lcTransfer) << t.url.toString() << "answered" << t.head.status;
        else if (end.cutShort)
            qCDebug(lcTransfer) << t.url.toString() << "ended at" << t.file.length() << "of"
                                << t.expected;
        // end is computed before detach, because detach hands the handle back.
        settle(detach(static_cast<Transfer *>(pointer)), TransferPolicy::settle(end));
    }
}

// For Complete, the buffered tail is written first. If that fails, the bytes are kept and reported
// as NoSpace or Failed instead. committing counts a Complete transfer from here until
// collectFlushed takes it back.
void TransferWorker::settle(std::unique_ptr<Transfer> transfer, const Settlement &settlement)
{
    Transfer &t = *transfer;
    t.outcome = settlement.outcome;
    t.then = settlement.then;
    t.startedOver = t.startedOver || settlement.startsOver;
    if (settlement.partial == PartialFate::Complete) {
        const PartialFile::Written written = t.writeBuffer(flusher);
        if (written != PartialFile::Written::Done) {
            t.outcome = written == PartialFile::Written::NoSpace ? TransferOutcome::NoSpace
                                                                 : TransferOutcome::Failed;
            t.then = TransferThen::Report;
            handOver(std::move(transfer), PartialFate::Keep);
            return;
        }
        // Not needed any more while it waits to be flushed.
        t.file.freeBuffer();
        ++committing;
        t.committed = true;
    }
    handOver(std::move(transfer), settlement.partial);
}

// Partial files touched in this attempt are settled by the flusher, after the checkpoints
// and writes still under way; it hands the transfer back through collectFlushed.
void TransferWorker::handOver(std::unique_ptr<Transfer> transfer, PartialFate fate)
{
    Transfer &t = *transfer;
    const QString &path = t.file.path();
    // A kept partial goes to the flusher only when this attempt accepted a body and the file is
    // still open. Its record then stores written(), the bytes written so far.
    if (fate == PartialFate::Keep && t.accepted && t.file.isOpen()) {
        t.writeBuffer(flusher);
        // Without a validator the bytes cannot be resumed anyway.
        if (!t.file.validator().isEmpty()) {
            t.place->keptAny = true;
            const qint64 length = t.file.written();
            flushingPaths.push_back(path);
            flusher.keep(std::move(transfer), length);
            return;
        }
        fate = PartialFate::Drop;
    }
    // Complete always goes through the flusher. A Drop goes through it only when the attempt
    // accepted a body, because only then can writes or checkpoints for the file still be pending.
    if (fate == PartialFate::Complete || (fate == PartialFate::Drop && t.accepted)) {
        flushingPaths.push_back(path);
        if (fate == PartialFate::Complete)
            flusher.commit(std::move(transfer));
        else
            flusher.drop(std::move(transfer));
        return;
    }
    // Nothing of this attempt is pending here, so the file is closed and the transfer proceeds at
    // once.
    t.file.close();
    // Looked for only where a partial file can be: one found, or kept during this run.
    if (fate == PartialFate::Drop && t.place->mayHoldPartials())
        t.file.remove();
    proceed(std::move(transfer), steadyNowMs());
}

// Each transfer handed back frees its single flushingPaths entry and, if it was committed, its
// committing slot, then goes on as its settlement says.
void TransferWorker::collectFlushed(qint64 now)
{
    for (std::unique_ptr<Transfer> &transfer : flusher.collect()) {
        Transfer &t = *transfer;
        flushingPaths.erase(std::find(flushingPaths.begin(), flushingPaths.end(), t.file.path()));
        if (t.committed) {
            t.committed = false;
            --committing;
        }
        proceed(std::move(transfer), now);
    }
}

// Starts from the then and outcome stored by settle. overrule then applies the file's flush
// failure and any cancel since enqueue. The partial fate given is not used here, because the file
// is already settled.
void TransferWorker::proceed(std::unique_ptr<Transfer> transfer, qint64 now)
{
    Transfer &t = *transfer;
    const Settlement settlement = TransferPolicy::overrule(
        { PartialFate::Keep, t.then, t.outcome }, t.file.failure(), t.cancelsBefore != cancels);
    t.outcome = settlement.outcome;
    if (settlement.then == TransferThen::Report) {
        // A write or flush found the disk full: the window says so, with what is missing.
        if (t.outcome == TransferOutcome::NoSpace && t.bytesNeeded <= 0) {
            // Example: expected 10000 and written 4000 give left 6000, and bytesNeeded is the
            // folder's shortfall for 6000. With an unknown length the shortfall is asked for 0 and
            // bytesAnnounced is -1.
            const qint64 left = t.expected >= 0 ? qMax<qint64>(0, t.expected - t.file.written())
                                                : -1;
            t.bytesNeeded = folders.shortfall(*t.place, qMax<qint64>(0, left));
            t.bytesAnnounced = left;
        }
        report(t, t.outcome);
        return;
    }
    if (settlement.then == TransferThen::Retry) {
        // Retry-After comes from the last head, read against the current UTC time and bounded by
        // longestRetryAfterMs. A pause below 0 means the retries ran out.
        const RetryStep step = TransferPolicy::nextRetry(
            t.failures, t.attemptBytes, config.retryPausesMs,
            ResponseHead::retryAfterMs(t.head.retryAfter, QDateTime::currentDateTimeUtc(),
                                       TransferPolicy::longestRetryAfterMs));
        t.failures = step.failures;
        if (step.pauseMs < 0) {
            report(t, TransferOutcome::Failed);
            return;
        }
        qCDebug(lcTransfer) << "retrying" << t.url.toString() << "in" << step.pauseMs << "ms";
        t.dueMs = now + step.pauseMs;
    } else {
        // Restart waits for nothing: it is due at once and is fetched from 0.
        t.dueMs = now;
    }
    // Ahead of the files not yet started, so that it resumes once its pause is over.
    waiting.push_front(std::move(transfer));
}

// Releases the transfer's place in the folder book. The byte figures go into the result only for
// NoSpace; any other outcome keeps the defaults of 0 and -1.
void TransferWorker::report(Transfer &transfer, TransferOutcome outcome)
{
    folders.leave(*transfer.place);
    transfer.place = nullptr;
    TransferResult result;
    result.folder = transfer.asEnqueued;
    result.url = transfer.url;
    result.outcome = outcome;
    if (outcome == TransferOutcome::NoSpace) {
        result.bytesNeeded = transfer.bytesNeeded;
        result.bytesAnnounced = transfer.bytesAnnounced;
    }
    // Emitted on the owner's thread, so that every connection, direct ones included, runs there.
    TransferQueue *owner = queue;
    QMetaObject::invokeMethod(
        owner, [owner, result] { emit owner->fileFinished(result); }, Qt::QueuedConnection);
}

void TransferWorker::cancelEverything()
{
    // Transfers being flushed come back as Cancelled unless they are already settled.
    ++cancels;
    // Each active transfer is detached and settled as Keep/Report/Cancelled, so a partial with
    // accepted bytes goes to the flusher for resuming. Waiting transfers are reported directly.
    while (!active.empty())
        settle(detach(active.front().get()),
               { PartialFate::Keep, TransferThen::Report, TransferOutcome::Cancelled });
    for (const auto &transfer : waiting)
        report(*transfer, TransferOutcome::Cancelled);
    waiting.clear();
}

// The rule is off when either setting is 0 or below. An attempt is judged only after a full window
// since it began. Slow transfers are gathered first and settled afterwards, because detach erases
// from active while the loop is walking it.
void TransferWorker::enforceLowSpeed(qint64 now)
{
    const qint64 window = config.lowSpeedWindowMs;
    const qint64 floor = config.lowSpeedFloorBytesPerSecond;
    if (window <= 0 || floor <= 0)
        return;
    std::vector<Transfer *> slow;
    for (const auto &transfer : active) {
        transfer->speed.add(now, transfer->attemptBytes);
        if (now - transfer->attemptStartMs >= window
            && transfer->speed.below(now, transfer->attemptBytes, floor))
            slow.push_back(transfer.get());
    }
    for (Transfer *transfer : slow) {
        qCDebug(lcTransfer) << transfer->url.toString() << "under the low-speed floor";
        // The default outcome is Failed. Through Retry, nextRetry's failure count decides when the
        // transfer stops being tried again.
        settle(detach(transfer), { PartialFate::Keep, TransferThen::Retry });
    }
}

void TransferWorker::reportProgress(qint64 now)
{
    const qint64 received = reader.bytesReceived();
    // retryIn is shown only when nothing is being fetched or committed, that is, when everything
    // is waiting out a pause. meter.due limits how often a report is sent.
    const qint64 retryIn = active.empty() && committing == 0 ? ProgressMeter::retryIn(waiting, now)
                                                             : -1;
    if (!meter.due(now, received, !(active.empty() && waiting.empty()), retryIn))
        return;
    TransferProgress progress = meter.begin(now, received, retryIn);
    // Files being flushed and renamed are all there.
    progress.filesInFlight = committing;
    for (const auto &transfer : active)
        ProgressMeter::add(progress, transfer->file.length(), transfer->expected,
                           transfer->accepted);
    TransferQueue *owner = queue;
    QMetaObject::invokeMethod(
        owner, [owner, progress] { emit owner->progress(progress); }, Qt::QueuedConnection);
}

// Example: 2 of 4 slots running and a waiting transfer due in 20 ms give 20. With all 4 running,
// or with the commit backlog full, the 50 ms tick stands.
int TransferWorker::pollTimeout(qint64 now) const
{
    qint64 timeout = active.empty() ? idleTickMs : activeTickMs;
    // With too many files waiting to be flushed the flusher's wake-up is awaited.
    if (active.size() < size_t(std::max(1, config.transfersInFlight))
        && committing < mostCommitting) {
        for (const auto &transfer : waiting)
            timeout = qMin(timeout, qMax<qint64>(0, transfer->dueMs - now));
    }
    return int(timeout);
}
