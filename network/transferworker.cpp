#include "transferworker.h"

#include "app/constants.h"
#include "app/platform.h"
#include "network/partialrecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>

namespace {

// The file is written in pieces of this size, one write() each.
constexpr int pieceSize = 64 * 1024;
// Every this many bytes the partial file is flushed and its record confirms the length.
constexpr qint64 syncEvery = 4 * 1024 * 1024;
// An attempt that brought at least this much resets the count of failures.
constexpr qint64 madeProgress = 1024 * 1024;
constexpr long connectTimeoutMs = 30000;
constexpr long maxRedirects = 5;
// A Retry-After beyond this is not waited for in full.
constexpr qint64 longestRetryAfterMs = 60000;
constexpr qint64 progressIntervalMs = 200;
constexpr qint64 rateWindowMs = 3000;
// The loop looks at the clocks (low-speed rule, progress) this often while transfers run.
constexpr int activeTickMs = 50;
constexpr int idleTickMs = 1000;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// "bytes A-B/T" (T may be "*", then -1).
bool parseContentRange(const QByteArray &value, qint64 *first, qint64 *last, qint64 *total)
{
    if (!value.startsWith("bytes "))
        return false;
    const QByteArray rangeText = value.mid(6).trimmed();
    const int dash = rangeText.indexOf('-');
    const int slash = rangeText.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return false;
    bool ok = false;
    *first = rangeText.left(dash).toLongLong(&ok);
    if (!ok)
        return false;
    *last = rangeText.mid(dash + 1, slash - dash - 1).toLongLong(&ok);
    if (!ok || *last < *first)
        return false;
    const QByteArray totalText = rangeText.mid(slash + 1);
    if (totalText == "*") {
        *total = -1;
        return true;
    }
    *total = totalText.toLongLong(&ok);
    return ok;
}

// Seconds or an HTTP date; -1 when absent or unreadable.
qint64 retryAfterMs(const QByteArray &value)
{
    if (value.isEmpty())
        return -1;
    bool ok = false;
    const qint64 seconds = value.toLongLong(&ok);
    if (ok)
        return seconds < 0 ? -1 : qMin(seconds, longestRetryAfterMs / 1000 + 1) * 1000;
    QDateTime when = QLocale::c().toDateTime(
        QString::fromLatin1(value), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    when.setTimeSpec(Qt::UTC);
    return qMax<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when));
}

// Failures of the way to the server, which another attempt may not meet.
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

} // namespace

struct TransferWorker::Transfer {
    TransferWorker *worker = nullptr;
    QString folder; // as enqueued
    QUrl url;
    QString name;
    QString partialPath;
    QString recordPath;
    QString targetPath;
    int failures = 0;
    bool startedOver = false; // already fetched from 0 once for lack of a usable partial
    qint64 dueMs = 0;

    // One attempt.
    CURL *easy = nullptr;
    curl_slist *requestHeaders = nullptr;
    qint64 attemptStartMs = 0;
    qint64 attemptBytes = 0; // everything the write callback saw
    std::deque<std::pair<qint64, qint64>> speedSamples; // (time, attemptBytes)
    qint64 resumeFrom = 0;
    QByteArray validator;

    // The response being received; a redirect or an interim answer starts another.
    int status = 0;
    bool judged = false;
    qint64 contentLength = -1;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    QByteArray retryAfter;

    bool accepted = false; // its body goes into the partial file
    Stop stop = Stop::None;
    bool startOverIsFailure = false;
    qint64 bytesNeeded = 0;

    QFile file;
    std::unique_ptr<char[]> buffer;
    int buffered = 0;
    qint64 onDisk = 0; // bytes written into the file
    qint64 synced = 0; // bytes flushed to the disk and confirmed by the record
    qint64 expected = -1; // the whole file's length, when known

    qint64 length() const { return onDisk + buffered; }

    void newAttempt()
    {
        attemptBytes = 0;
        speedSamples.clear();
        resumeFrom = 0;
        validator.clear();
        newResponse(0);
        accepted = false;
        stop = Stop::None;
        startOverIsFailure = false;
        bytesNeeded = 0;
        buffered = 0;
        onDisk = 0;
        synced = 0;
        expected = -1;
    }

    void newResponse(int code)
    {
        status = code;
        judged = false;
        contentLength = -1;
        etag.clear();
        lastModified.clear();
        contentRange.clear();
        retryAfter.clear();
    }
};

TransferWorker::TransferWorker(TransferQueue *queue, const AppConfig &config,
                               const QByteArray &trustedPem)
    : queue(queue)
    , config(config)
    , trustedPem(trustedPem)
{
    multi = curl_multi_init();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    const long inFlight = std::max(1, config.transfersInFlight);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, inFlight);
    thread = std::thread([this] { run(); });
}

TransferWorker::~TransferWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    for (CURL *easy : idleHandles)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
}

void TransferWorker::enqueue(const QString &folder, const QUrl &url, const QString &name)
{
    post({ Command::Kind::Add, folder, url, name });
}

void TransferWorker::cancelAll()
{
    post({ Command::Kind::CancelAll, {}, {}, {} });
}

void TransferWorker::post(Command command)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
}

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
            commitCompleted();
            cancelEverything();
            return;
        }

        qint64 now = nowMs();
        startDue(now);
        int running = 0;
        curl_multi_perform(multi, &running);
        now = nowMs();
        collectDone(now);
        commitCompleted();
        enforceLowSpeed(now);
        const size_t before = active.size();
        startDue(now);
        reportProgress(now);
        const int timeout = active.size() > before ? 0 : pollTimeout(now);
        curl_multi_poll(multi, nullptr, 0, timeout, nullptr);
    }
}

void TransferWorker::apply(Command &command)
{
    if (command.kind == Command::Kind::CancelAll) {
        cancelEverything();
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->worker = this;
    transfer->folder = command.folder;
    transfer->url = command.url;
    transfer->name = command.name;
    const QString folder = withSlash(command.folder);
    transfer->partialPath = TransferQueue::partialFolder(folder) + command.name;
    transfer->recordPath = transfer->partialPath + QStringLiteral(".resume");
    transfer->targetPath = folder + command.name;
    waiting.push_back(std::move(transfer));
}

void TransferWorker::startDue(qint64 now)
{
    const size_t limit = size_t(std::max(1, config.transfersInFlight));
    for (auto it = waiting.begin(); it != waiting.end() && active.size() < limit;) {
        Transfer &candidate = **it;
        // The same file twice: the second waits and then finds the first's result.
        const bool sameFileRunning
            = std::any_of(active.begin(), active.end(), [&](const auto &running) {
                  return running->partialPath == candidate.partialPath;
              });
        if (candidate.dueMs > now || sameFileRunning) {
            ++it;
            continue;
        }
        std::unique_ptr<Transfer> transfer = std::move(*it);
        it = waiting.erase(it);
        start(std::move(transfer), now);
    }
}

void TransferWorker::start(std::unique_ptr<Transfer> transfer, qint64 now)
{
    Transfer &t = *transfer;
    if (QFileInfo::exists(t.targetPath)) {
        report(t, TransferOutcome::AlreadyPresent);
        return;
    }
    if (!QFileInfo(t.folder).isDir()) {
        qCWarning(lcTransfer) << "no folder" << t.folder;
        report(t, TransferOutcome::Failed);
        return;
    }
    t.newAttempt();

    // A partial from an earlier attempt: cut back to what its record confirms (after a
    // power cut the tail may be garbage) and ask for the rest.
    const std::optional<PartialRecord> record = PartialRecord::read(t.recordPath);
    if (record && record->url.toEncoded() == t.url.toEncoded() && !record->validator.isEmpty()
        && record->length > 0) {
        if (Platform::openExistingFile(t.file, t.partialPath) && t.file.size() >= record->length
            && t.file.resize(record->length) && t.file.seek(record->length)) {
            t.resumeFrom = record->length;
            t.validator = record->validator;
            t.onDisk = t.synced = t.resumeFrom;
        } else {
            t.file.close();
        }
    }

    CURL *easy = takeHandle();
    if (!easy) {
        t.file.close();
        report(t, TransferOutcome::Failed);
        return;
    }
    t.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, t.url.toEncoded().constData());
    // Bodies are stored as sent, so that their length can be checked against the header.
    t.requestHeaders = curl_slist_append(nullptr, "Accept-Encoding: identity");
    if (t.resumeFrom > 0) {
        const QByteArray range = "Range: bytes=" + QByteArray::number(t.resumeFrom) + '-';
        const QByteArray ifRange = "If-Range: " + t.validator;
        t.requestHeaders = curl_slist_append(t.requestHeaders, range.constData());
        t.requestHeaders = curl_slist_append(t.requestHeaders, ifRange.constData());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.requestHeaders);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(&t));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(&t));
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void *>(&t));
    t.attemptStartMs = now;
    t.speedSamples.push_back({ now, 0 });
    qCDebug(lcTransfer) << "fetching" << t.url.toString() << "from" << t.resumeFrom;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        curl_slist_free_all(t.requestHeaders);
        t.requestHeaders = nullptr;
        t.easy = nullptr;
        returnHandle(easy);
        t.file.close();
        report(t, TransferOutcome::Failed);
        return;
    }
    active.push_back(std::move(transfer));
}

CURL *TransferWorker::takeHandle()
{
    if (!idleHandles.empty()) {
        CURL *easy = idleHandles.back();
        idleHandles.pop_back();
        return easy;
    }
    CURL *easy = curl_easy_init();
    if (!easy)
        return nullptr;
    // libcurl's CA option replaces the system roots: it gets the same list the membership
    // client trusts, system roots included.
    curl_blob trust;
    trust.data = const_cast<char *>(trustedPem.constData());
    trust.len = size_t(trustedPem.size());
    trust.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &trust);
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef Q_OS_WIN
    // Schannel fails every handshake whose revocation server cannot be reached otherwise.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS));
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Until the first connection tells whether it multiplexes, rather than one per file.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // Removing a handle must not wait for a name lookup that hangs.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    const QByteArray agent = "Zalvo/" + Constants::appVersion.toLatin1();
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferWorker::onHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferWorker::onBody);
    return easy;
}

void TransferWorker::returnHandle(CURL *easy)
{
    idleHandles.push_back(easy);
}

std::unique_ptr<TransferWorker::Transfer> TransferWorker::detach(Transfer *transfer)
{
    const auto it = std::find_if(active.begin(), active.end(),
                                 [transfer](const auto &running) { return running.get() == transfer; });
    std::unique_ptr<Transfer> detached = std::move(*it);
    active.erase(it);
    curl_multi_remove_handle(multi, detached->easy);
    returnHandle(detached->easy);
    detached->easy = nullptr;
    curl_slist_free_all(detached->requestHeaders);
    detached->requestHeaders = nullptr;
    return detached;
}

void TransferWorker::collectDone(qint64 now)
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const CURLcode code = message->data.result;
        void *pointer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
        finish(detach(static_cast<Transfer *>(pointer)), code, now);
    }
}

void TransferWorker::finish(std::unique_ptr<Transfer> transfer, CURLcode code, qint64 now)
{
    Transfer &t = *transfer;
    switch (t.stop) {
    case Stop::NoSpace:
        keepPartial(t);
        report(t, TransferOutcome::NoSpace, t.bytesNeeded);
        return;
    case Stop::LocalFailure:
        keepPartial(t);
        report(t, TransferOutcome::Failed);
        return;
    case Stop::StartOver:
        dropPartial(t);
        if (t.startOverIsFailure || t.startedOver) {
            retryLater(std::move(transfer), now);
        } else {
            t.startedOver = true;
            t.dueMs = now;
            waiting.push_front(std::move(transfer));
        }
        return;
    case Stop::None:
        break;
    }

    if (code == CURLE_OK && t.accepted) {
        if (t.expected < 0 || t.length() == t.expected) {
            complete(std::move(transfer));
            return;
        }
        qCDebug(lcTransfer) << t.url.toString() << "ended at" << t.length() << "of" << t.expected;
        keepPartial(t);
        retryLater(std::move(transfer), now);
        return;
    }

    if (code == CURLE_OK) {
        qCDebug(lcTransfer) << t.url.toString() << "answered" << t.status;
        if (t.status == 404 || t.status == 410) {
            dropPartial(t);
            report(t, TransferOutcome::NotFound);
        } else if (t.status == 416 && !t.startedOver) {
            // The partial holds the whole length or more: it is not this file.
            dropPartial(t);
            t.startedOver = true;
            t.dueMs = now;
            waiting.push_front(std::move(transfer));
        } else if (t.status == 429 || (t.status >= 500 && t.status < 600)) {
            keepPartial(t);
            retryLater(std::move(transfer), now);
        } else {
            keepPartial(t);
            report(t, TransferOutcome::Failed);
        }
        return;
    }

    qCDebug(lcTransfer) << t.url.toString() << "failed:" << curl_easy_strerror(code);
    keepPartial(t);
    if (isTransient(code))
        retryLater(std::move(transfer), now);
    else
        report(t, TransferOutcome::Failed);
}

void TransferWorker::retryLater(std::unique_ptr<Transfer> transfer, qint64 now)
{
    Transfer &t = *transfer;
    // Only failures in a row count: a connection that drops every few hundred megabytes
    // still gets the file through within the run.
    if (t.attemptBytes >= madeProgress)
        t.failures = 0;
    ++t.failures;
    if (t.failures > config.retryPausesMs.size()) {
        report(t, TransferOutcome::Failed);
        return;
    }
    qint64 pause = config.retryPausesMs.at(t.failures - 1);
    const qint64 asked = retryAfterMs(t.retryAfter);
    if (asked >= 0)
        pause = qMax(pause, qMin(asked, longestRetryAfterMs));
    t.dueMs = now + pause;
    qCDebug(lcTransfer) << "retrying" << t.url.toString() << "in" << pause << "ms";
    // Ahead of the files not yet started, so that it resumes once its pause is over.
    waiting.push_front(std::move(transfer));
}

void TransferWorker::complete(std::unique_ptr<Transfer> transfer)
{
    Transfer &t = *transfer;
    if (!writeBuffer(t) || !t.file.flush()) {
        keepPartial(t);
        report(t, t.stop == Stop::NoSpace ? TransferOutcome::NoSpace : TransferOutcome::Failed,
               t.bytesNeeded);
        return;
    }
    committing.push_back(std::move(transfer));
}

// One flush to disk for every file completed since the last: a flush per small file would
// cost more than its transfer.
void TransferWorker::commitCompleted()
{
    if (committing.empty())
        return;
    QList<QFile *> files;
    for (const auto &transfer : committing)
        files << &transfer->file;
    const bool synced = Platform::syncFiles(files);
    for (const auto &transfer : committing) {
        Transfer &t = *transfer;
        if (!synced) {
            keepPartial(t);
            report(t, TransferOutcome::Failed);
            continue;
        }
        t.file.close();
        // The name appears only now, whole; something placed there meanwhile is kept.
        if (Platform::renameIfAbsent(t.partialPath, t.targetPath)) {
            QFile::remove(t.recordPath);
            QDir(withSlash(t.folder)).rmdir(QStringLiteral(".partial"));
            report(t, TransferOutcome::Complete);
        } else if (QFileInfo::exists(t.targetPath)) {
            dropPartial(t);
            report(t, TransferOutcome::AlreadyPresent);
        } else {
            qCWarning(lcTransfer) << "cannot move" << t.partialPath << "to" << t.targetPath;
            report(t, TransferOutcome::Failed);
        }
    }
    committing.clear();
}

void TransferWorker::report(const Transfer &transfer, TransferOutcome outcome, qint64 bytesNeeded)
{
    TransferResult result;
    result.folder = transfer.folder;
    result.url = transfer.url;
    result.outcome = outcome;
    result.bytesNeeded = bytesNeeded;
    // Emitted on the owner's thread, so that every connection, direct ones included, runs there.
    TransferQueue *owner = queue;
    QMetaObject::invokeMethod(
        owner, [owner, result] { emit owner->fileFinished(result); }, Qt::QueuedConnection);
}

void TransferWorker::cancelEverything()
{
    while (!active.empty()) {
        std::unique_ptr<Transfer> transfer = detach(active.front().get());
        keepPartial(*transfer);
        report(*transfer, TransferOutcome::Cancelled);
    }
    for (const auto &transfer : waiting)
        report(*transfer, TransferOutcome::Cancelled);
    waiting.clear();
}

void TransferWorker::enforceLowSpeed(qint64 now)
{
    const qint64 window = config.lowSpeedWindowMs;
    const qint64 floor = config.lowSpeedFloorBytesPerSecond;
    if (window <= 0 || floor <= 0)
        return;
    const qint64 step = qMax<qint64>(window / 20, 10);
    std::vector<Transfer *> slow;
    for (const auto &transfer : active) {
        auto &samples = transfer->speedSamples;
        if (samples.empty() || now - samples.back().first >= step)
            samples.push_back({ now, transfer->attemptBytes });
        // Keep the newest sample at or before the window's start as its base.
        while (samples.size() >= 2 && samples[1].first <= now - window)
            samples.pop_front();
        if (now - transfer->attemptStartMs < window)
            continue;
        const qint64 span = now - samples.front().first;
        const qint64 bytes = transfer->attemptBytes - samples.front().second;
        if (bytes * 1000 < floor * span)
            slow.push_back(transfer.get());
    }
    for (Transfer *transfer : slow) {
        qCDebug(lcTransfer) << transfer->url.toString() << "under the low-speed floor";
        std::unique_ptr<Transfer> cut = detach(transfer);
        keepPartial(*cut);
        retryLater(std::move(cut), now);
    }
}

void TransferWorker::reportProgress(qint64 now)
{
    if (bytesReceived == reportedBytes
        || (lastReportMs >= 0 && now - lastReportMs < progressIntervalMs))
        return;
    rateSamples.push_back({ now, bytesReceived });
    while (rateSamples.size() >= 2 && rateSamples[1].first <= now - rateWindowMs)
        rateSamples.pop_front();

    TransferProgress progress;
    progress.bytesReceived = bytesReceived;
    const qint64 span = now - rateSamples.front().first;
    if (span > 0)
        progress.bytesPerSecond = (bytesReceived - rateSamples.front().second) * 1000 / span;
    progress.bytesToCome = 0;
    for (const auto &transfer : active) {
        if (transfer->expected > 0)
            progress.filesInFlight += double(transfer->length()) / double(transfer->expected);
        if (transfer->expected < 0 || !transfer->accepted)
            progress.bytesToCome = -1;
        else if (progress.bytesToCome >= 0)
            progress.bytesToCome += qMax<qint64>(0, transfer->expected - transfer->length());
    }
    reportedBytes = bytesReceived;
    lastReportMs = now;
    TransferQueue *owner = queue;
    QMetaObject::invokeMethod(
        owner, [owner, progress] { emit owner->progress(progress); }, Qt::QueuedConnection);
}

int TransferWorker::pollTimeout(qint64 now) const
{
    qint64 timeout = active.empty() ? idleTickMs : activeTickMs;
    if (active.size() < size_t(std::max(1, config.transfersInFlight))) {
        for (const auto &transfer : waiting)
            timeout = qMin(timeout, qMax<qint64>(0, transfer->dueMs - now));
    }
    return int(timeout);
}

size_t TransferWorker::onHeader(char *data, size_t size, size_t count, void *pointer)
{
    auto *t = static_cast<Transfer *>(pointer);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, int(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        t->newResponse(line.split(' ').value(1).toInt());
        return length;
    }
    if (line.isEmpty()) {
        // The end of a block of headers; only a success carries the file.
        if (!t->judged && (t->status == 200 || t->status == 206)) {
            t->judged = true;
            if (!t->worker->acceptBody(*t))
                return 0;
        }
        return length;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0 || t->judged)
        return length;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool ok = false;
        const qint64 announced = value.toLongLong(&ok);
        t->contentLength = ok && announced >= 0 ? announced : -1;
    } else if (name == "etag") {
        t->etag = value;
    } else if (name == "last-modified") {
        t->lastModified = value;
    } else if (name == "content-range") {
        t->contentRange = value;
    } else if (name == "retry-after") {
        t->retryAfter = value;
    }
    return length;
}

size_t TransferWorker::onBody(char *data, size_t size, size_t count, void *pointer)
{
    auto *t = static_cast<Transfer *>(pointer);
    const size_t length = size * count;
    t->attemptBytes += qint64(length);
    // Bodies of error answers are read and dropped, so that the connection stays usable.
    if (!t->accepted)
        return length;
    if (t->stop != Stop::None || !t->worker->append(*t, data, length))
        return 0;
    t->worker->bytesReceived += qint64(length);
    return length;
}

bool TransferWorker::acceptBody(Transfer &t)
{
    qint64 incoming = t.contentLength;
    qint64 reclaimed = 0;
    if (t.status == 206) {
        qint64 first = 0;
        qint64 last = 0;
        qint64 total = 0;
        if (t.resumeFrom <= 0 || !t.file.isOpen()
            || !parseContentRange(t.contentRange, &first, &last, &total) || first != t.resumeFrom
            || (t.contentLength >= 0 && last - first + 1 != t.contentLength)
            || (total >= 0 && last + 1 != total)) {
            qCDebug(lcTransfer) << t.url.toString() << "sent another range:" << t.contentRange;
            t.stop = Stop::StartOver;
            t.startOverIsFailure = true;
            return false;
        }
        const bool byTag = t.validator.startsWith('"');
        const QByteArray current = byTag ? t.etag : t.lastModified;
        if (!current.isEmpty() && current != t.validator) {
            qCDebug(lcTransfer) << t.url.toString() << "changed on the server";
            t.stop = Stop::StartOver;
            return false;
        }
        t.expected = total >= 0 ? total : last + 1;
        incoming = last - first + 1;
    } else {
        t.expected = t.contentLength;
        const QFileInfo old(t.partialPath);
        if (old.isFile() && !old.isSymLink())
            reclaimed = old.size();
    }

    if (incoming > 0) {
        const qint64 space = spaceFor(t);
        if (space != std::numeric_limits<qint64>::max() && incoming > space + reclaimed) {
            t.stop = Stop::NoSpace;
            t.bytesNeeded = incoming - (space + reclaimed);
            qCWarning(lcTransfer) << t.url.toString() << "does not fit:" << t.bytesNeeded
                                  << "bytes missing";
            return false;
        }
    }

    if (t.status == 200) {
        // The whole file: whatever partial there was goes.
        t.file.close();
        t.resumeFrom = 0;
        const QString folder = withSlash(t.folder);
        const QString partials = TransferQueue::partialFolder(folder);
        if (!QFileInfo(partials).isDir() && !QDir(folder).mkdir(QStringLiteral(".partial"))) {
            qCWarning(lcTransfer) << "cannot make" << partials;
            t.stop = Stop::LocalFailure;
            return false;
        }
        QFile::remove(t.recordPath);
        if (!Platform::createNewFile(t.file, t.partialPath)) {
            t.stop = Stop::LocalFailure;
            return false;
        }
        t.onDisk = t.synced = 0;
        // A weak tag cannot ask for a range; the date can.
        t.validator = !t.etag.isEmpty() && !t.etag.startsWith("W/") ? t.etag : t.lastModified;
    }
    t.accepted = true;
    if (!t.buffer)
        t.buffer.reset(new char[pieceSize]);
    return true;
}

qint64 TransferWorker::spaceFor(const Transfer &transfer) const
{
    const qint64 free = Platform::freeBytes(transfer.folder);
    if (free < 0)
        return std::numeric_limits<qint64>::max();
    return free - config.diskSpaceMarginBytes;
}

bool TransferWorker::append(Transfer &t, const char *data, size_t size)
{
    while (size > 0) {
        const size_t part = std::min(size, size_t(pieceSize - t.buffered));
        std::memcpy(t.buffer.get() + t.buffered, data, part);
        t.buffered += int(part);
        data += part;
        size -= part;
        if (t.buffered == pieceSize && !writeBuffer(t))
            return false;
    }
    if (t.onDisk - t.synced >= syncEvery)
        checkpoint(t);
    return true;
}

bool TransferWorker::writeBuffer(Transfer &t)
{
    if (t.buffered == 0)
        return true;
    if (t.file.write(t.buffer.get(), t.buffered) == t.buffered) {
        t.onDisk += t.buffered;
        t.buffered = 0;
        return true;
    }
    const qint64 free = Platform::freeBytes(t.folder);
    if (free >= 0 && free < t.buffered) {
        t.stop = Stop::NoSpace;
        if (t.expected >= 0)
            t.bytesNeeded = qMax<qint64>(
                0, t.expected - t.onDisk + config.diskSpaceMarginBytes - free);
    } else {
        t.stop = Stop::LocalFailure;
    }
    qCWarning(lcTransfer) << "cannot write" << t.partialPath << t.file.errorString();
    t.buffered = 0;
    return false;
}

void TransferWorker::checkpoint(Transfer &t)
{
    // Without a validator the bytes cannot be resumed anyway.
    if (t.validator.isEmpty() || !Platform::syncFile(t.file))
        return;
    t.synced = t.onDisk;
    PartialRecord record;
    record.url = t.url;
    record.validator = t.validator;
    record.length = t.synced;
    if (!record.write(t.recordPath))
        qCWarning(lcTransfer) << "cannot write" << t.recordPath;
}

void TransferWorker::keepPartial(Transfer &t)
{
    if (!t.file.isOpen())
        return;
    if (t.accepted) {
        writeBuffer(t);
        if (t.validator.isEmpty()) {
            dropPartial(t);
            return;
        }
    }
    if (t.onDisk > t.synced)
        checkpoint(t);
    t.file.close();
}

void TransferWorker::dropPartial(Transfer &t)
{
    t.file.close();
    QFile::remove(t.partialPath);
    QFile::remove(t.recordPath);
    QDir(withSlash(t.folder)).rmdir(QStringLiteral(".partial"));
}
