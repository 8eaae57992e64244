#include "transferworker.h"

#include "app/constants.h"
#include "app/platform.h"
#include "network/contentname.h"
#include "network/partialrecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace {

// The file is written in pieces of this size, one write() each.
constexpr int pieceSize = 64 * 1024;
// Beyond its first MiB a file is written around the page cache where the platform can, in
// pieces of a MiB written by the flushing thread: copying a large file into the page cache
// cost more processor time than receiving it, and its last flush still had it all to write.
constexpr qint64 directAfter = 1024 * 1024;
constexpr int directPieceSize = 1024 * 1024;
// Pieces of one file handed to the flushing thread at a time; the worker waits beyond that.
constexpr int piecesInFlight = 3;
// Of what goes through the page cache, the disk is asked to start writing every this many
// bytes, so that the flushes find little left. After every piece it cost more system time
// for no gain; at the end of every small file it cost libcurl's thread more than the
// file's own flush gained.
constexpr qint64 writeBackEvery = 1024 * 1024;
// Every this many bytes the partial file is flushed and its record confirms the length.
// What a killed process wrote is resumed whole; only a power cut loses up to this much.
constexpr qint64 syncEvery = 16 * 1024 * 1024;
// The free space of a folder is asked again after this long; meanwhile what the queue wrote
// there is taken off the last answer.
constexpr qint64 freeSpaceMaxAgeMs = 1000;
// Finished files waiting to be flushed, each with its file open: no new transfer starts
// while there are this many.
constexpr int mostCommitting = 64;
// Finished files are flushed this many at once: the disk serves concurrent flushes
// together, where one after another each waits for its own.
constexpr size_t flushesAtOnce = 16;
// Finished files are gathered for this long, up to this many, before they are flushed.
constexpr std::chrono::milliseconds gatherFor { 5 };
constexpr size_t gatherUpTo = 64;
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
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(value),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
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

// Whether a Content-Encoding (the values of every such header, joined) leaves the body as
// the file is.
bool isIdentity(const QByteArray &encoding)
{
    const QList<QByteArray> codings = encoding.split(',');
    return std::all_of(codings.begin(), codings.end(), [](const QByteArray &coding) {
        const QByteArray name = coding.trimmed().toLower();
        return name.isEmpty() || name == "identity";
    });
}

Platform::FlushResult (*syncData)(int handle) = &Platform::syncFileData;
std::vector<Platform::FlushResult> (*syncDataOfAll)(const std::vector<int> &handles)
    = &Platform::syncFilesData;

// What a test's flush function makes of each of several files.
std::vector<Platform::FlushResult> syncEachForTesting(const std::vector<int> &handles)
{
    std::vector<Platform::FlushResult> results;
    for (const int handle : handles)
        results.push_back(syncData(handle));
    return results;
}

} // namespace

void TransferWorker::setSyncForTesting(SyncFunction function)
{
    syncData = function ? function : &Platform::syncFileData;
    syncDataOfAll = function ? &syncEachForTesting : &Platform::syncFilesData;
}

void TransferWorker::PieceDeleter::operator()(char *piece) const
{
    ::operator delete[](piece, std::align_val_t(Platform::directAlignment));
}

namespace {

TransferWorker::Piece newPiece(int size)
{
    return TransferWorker::Piece(static_cast<char *>(
        ::operator new[](size_t(size), std::align_val_t(Platform::directAlignment))));
}

} // namespace

struct TransferWorker::Folder {
    int transfers = 0; // in the worker: waiting, running or being flushed
    bool exists = false;
    bool partialsBefore = false; // its partial folder was there when the folder was first seen
    bool partialsMade = false; // its partial folder is there now
    bool keptAny = false; // partial files of this run were kept: records may stand beside them
    qint64 free = -1; // the file system's last answer, -1 when unknown
    qint64 freeAtMs = -1;
    qint64 writtenSince = 0; // bytes written into the folder since that answer
};

// Work for the flushing thread, done in the order given.
struct TransferWorker::FlushJob {
    enum class Kind {
        Checkpoint, // flush, then record the length as confirmed
        Keep, // the same if the length grew since, then close the file
        Drop, // close and remove the partial file and its record
        Commit, // flush, close and rename the finished file into place
        Write, // write a piece at offset, then hand it back to the transfer
    };
    Kind kind = Kind::Checkpoint;
    Transfer *transfer = nullptr; // Checkpoint, Write: still running on the worker thread
    std::unique_ptr<Transfer> owned; // the others: handed back once done
    int handle = -1; // Checkpoint, Write: the open partial file
    qint64 length = 0; // Checkpoint, Keep: bytes written into it; Write: the piece's
    qint64 offset = 0; // Write
    Piece piece; // Write

    // Hands transfer over until the job is done.
    static FlushJob owning(Kind kind, std::unique_ptr<Transfer> transfer, qint64 length = 0)
    {
        FlushJob job;
        job.kind = kind;
        job.owned = std::move(transfer);
        job.length = length;
        return job;
    }
    // About a transfer that goes on running.
    static FlushJob about(Kind kind, Transfer &transfer, int handle, qint64 length)
    {
        FlushJob job;
        job.kind = kind;
        job.transfer = &transfer;
        job.handle = handle;
        job.length = length;
        return job;
    }
};

struct TransferWorker::Transfer {
    TransferWorker *worker = nullptr;
    QString folder; // as enqueued
    QUrl url;
    QString name;
    QString partialPath;
    QString recordPath;
    QString targetPath;
    Folder *place = nullptr;
    int cancelsBefore = 0; // the worker's count of cancelAll()s when it was enqueued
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
    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's own account of a failure

    // The response being received; a redirect or an interim answer starts another.
    int status = 0;
    bool judged = false;
    qint64 contentLength = -1;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    QByteArray contentEncoding;
    QByteArray retryAfter;

    bool accepted = false; // its body goes into the partial file
    Stop stop = Stop::None;
    bool startOverIsFailure = false;
    qint64 bytesNeeded = 0;
    qint64 bytesAnnounced = -1;

    QFile file;
    Piece buffer;
    int bufferSize = 0;
    int capacity = pieceSize; // of the piece being gathered
    int buffered = 0;
    bool direct = false; // written around the page cache, by the flushing thread
    bool directTried = false;
    int piecesOut = 0; // guarded by flushMutex: pieces handed over to be written
    std::vector<Piece> spare; // guarded by flushMutex: pieces handed back
    qint64 onDisk = 0; // bytes written into the file
    qint64 checkpointAt = 0; // bytes written when the last checkpoint was asked for
    qint64 expected = -1; // the whole file's length, when known
    bool hadRecord = false; // something stood where its record goes when the attempt began
    // A record of the partial file's bytes stands beside it: the one resumed from, or one
    // written since. Without one the partial file is not kept.
    bool recordStands = false;
    bool committed = false; // complete, handed over to be flushed and renamed

    // Set by the flushing thread while the transfer runs.
    std::atomic<bool> checkpointQueued { false };
    std::atomic<int> flushFailure { int(Platform::FlushResult::Done) };
    // The flushing thread's own.
    qint64 confirmed = 0; // the length the record confirms
    bool recordWritten = false;
    Platform::FlushResult dataFlushed = Platform::FlushResult::Done; // when complete

    // Once settled.
    Then then = Then::Report;
    TransferOutcome outcome = TransferOutcome::Failed;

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
        bytesAnnounced = -1;
        buffered = 0;
        capacity = pieceSize;
        direct = false;
        directTried = false;
        onDisk = 0;
        checkpointAt = 0;
        expected = -1;
        hadRecord = false;
        recordStands = false;
        checkpointQueued = false;
        flushFailure = int(Platform::FlushResult::Done);
        confirmed = 0;
    }

    void newResponse(int code)
    {
        status = code;
        judged = false;
        contentLength = -1;
        etag.clear();
        lastModified.clear();
        contentRange.clear();
        contentEncoding.clear();
        retryAfter.clear();
    }
};

TransferWorker::TransferWorker(TransferQueue *owner, const AppConfig &settings,
                               const QByteArray &trusted)
    : queue(owner), config(settings), trustedPem(trusted), curl(*CurlApi::get())
{
    multi = curl.multi_init();
    share = curl.share_init();
    curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    const long inFlight = std::max(1, settings.transfersInFlight);
    curl.multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl.multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, inFlight);
    flusher = std::thread([this] { runFlusher(); });
    thread = std::thread([this] { run(); });
}

TransferWorker::~TransferWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    curl.multi_wakeup(multi);
    thread.join();
    {
        std::lock_guard<std::mutex> lock(flushMutex);
        flushQuit = true;
    }
    flushWake.notify_all();
    flusher.join();
    {
        std::lock_guard<std::mutex> lock(syncMutex);
        syncQuit = true;
    }
    syncStart.notify_all();
    for (std::thread &helper : syncHelpers)
        helper.join();
    for (CURL *easy : idleHandles)
        curl.easy_cleanup(easy);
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

void TransferWorker::post(Command command)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        commands.push_back(std::move(command));
    }
    curl.multi_wakeup(multi);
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
            cancelEverything();
            drainFlushes();
            return;
        }

        qint64 now = nowMs();
        collectFlushed(now);
        startDue(now);
        int running = 0;
        curl.multi_perform(multi, &running);
        now = nowMs();
        collectDone(now);
        enforceLowSpeed(now);
        const size_t before = active.size();
        startDue(now);
        reportProgress(now);
        const int timeout = active.size() > before ? 0 : pollTimeout(now);
        curl.multi_poll(multi, nullptr, 0, timeout, nullptr);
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
    const QString partials = TransferQueue::partialFolder(folder);
    transfer->partialPath = TransferQueue::partialFile(folder, command.name);
    transfer->recordPath = transfer->partialPath + PartialFolder::recordSuffix();
    transfer->targetPath = folder + command.name;
    transfer->cancelsBefore = cancels;
    // The folder is looked at once while it has transfers, not once per file.
    Folder &place = folders[folder];
    if (place.transfers == 0) {
        place.exists = QFileInfo(folder).isDir();
        // Never through a link planted at the partial folder's place.
        place.partialsBefore = place.exists && PartialFolder::settle(partials.chopped(1));
        if (place.partialsBefore)
            PartialFolder::takeOverEarlier(partials);
        place.partialsMade = place.partialsBefore;
    }
    ++place.transfers;
    transfer->place = &place;
    waiting.push_back(std::move(transfer));
}

void TransferWorker::startDue(qint64 now)
{
    const size_t limit = size_t(std::max(1, config.transfersInFlight));
    if (committing >= mostCommitting)
        return;
    for (auto it = waiting.begin(); it != waiting.end() && active.size() < limit;) {
        Transfer &candidate = **it;
        // The same file twice: the second waits and then finds the first's result.
        const bool sameFileBusy = std::any_of(active.begin(), active.end(),
                                              [&](const auto &running) {
                                                  return running->partialPath
                                                      == candidate.partialPath;
                                              })
            || std::find(flushingPaths.begin(), flushingPaths.end(), candidate.partialPath)
                != flushingPaths.end();
        if (candidate.dueMs > now || sameFileBusy) {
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
    if (!t.place->exists) {
        qCWarning(lcTransfer) << "no folder" << t.folder;
        report(t, TransferOutcome::Failed);
        return;
    }
    t.newAttempt();

    // A partial from an earlier attempt: cut back to what its record confirms (after a
    // power cut the tail may be garbage) and ask for the rest. Since the same start of the
    // machine every byte written is there, however the process ended. In a folder that had
    // no partial files and kept none since there is nothing to look for.
    std::optional<PartialRecord> record;
    if (t.place->partialsBefore || t.place->keptAny)
        record = PartialRecord::read(t.recordPath, &t.hadRecord);
    if (record && record->url.toEncoded() == t.url.toEncoded() && !record->validator.isEmpty()
        && record->length > 0) {
        const bool sameBoot = !record->boot.isEmpty() && record->boot == Platform::bootId();
        const bool opened = Platform::openExistingFile(t.file, t.partialPath);
        const qint64 size = opened ? t.file.size() : -1;
        const qint64 length = sameBoot ? size : record->length;
        if (opened && size >= record->length && t.file.resize(length) && t.file.seek(length)) {
            t.resumeFrom = length;
            t.validator = record->validator;
            t.onDisk = t.checkpointAt = t.resumeFrom;
            t.confirmed = record->length;
            t.recordStands = true;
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
    curl.easy_setopt(easy, CURLOPT_URL, t.url.toEncoded().constData());
    // Bodies are stored as sent, so that their length can be checked against the header.
    t.requestHeaders = curl.slist_append(nullptr, "Accept-Encoding: identity");
    if (t.resumeFrom > 0) {
        const QByteArray range = "Range: bytes=" + QByteArray::number(t.resumeFrom) + '-';
        const QByteArray ifRange = "If-Range: " + t.validator;
        t.requestHeaders = curl.slist_append(t.requestHeaders, range.constData());
        t.requestHeaders = curl.slist_append(t.requestHeaders, ifRange.constData());
    }
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, t.requestHeaders);
    curl.easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void *>(&t));
    t.errorText[0] = '\0';
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void *>(&t));
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void *>(&t));
    t.attemptStartMs = now;
    t.speedSamples.push_back({ now, 0 });
    qCDebug(lcTransfer) << "fetching" << t.url.toString() << "from" << t.resumeFrom;
    if (curl.multi_add_handle(multi, easy) != CURLM_OK) {
        curl.slist_free_all(t.requestHeaders);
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
    CURL *easy = curl.easy_init();
    if (!easy)
        return nullptr;
    // libcurl's CA option replaces the system roots: it gets the same list the membership
    // client trusts, system roots included.
    curl_blob trust;
    trust.data = const_cast<char *>(trustedPem.constData());
    trust.len = size_t(trustedPem.size());
    trust.flags = CURL_BLOB_NOCOPY;
    curl.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &trust);
    curl.easy_setopt(easy, CURLOPT_CAPATH, static_cast<char *>(nullptr));
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (Platform::revocationFailsOffline())
        curl.easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#if LIBCURL_VERSION_NUM >= 0x075500
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTPS));
    curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects);
    curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // Until the first connection tells whether it multiplexes, rather than one per file.
    curl.easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's.
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
    // Removing a handle must not wait for a name lookup that hangs.
    curl.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl.easy_setopt(easy, CURLOPT_SHARE, share);
    const QByteArray agent = "Zalvo/" + Constants::appVersion.toLatin1();
    curl.easy_setopt(easy, CURLOPT_USERAGENT, agent.constData());
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferWorker::onHeader);
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferWorker::onBody);
    return easy;
}

void TransferWorker::returnHandle(CURL *easy)
{
    curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    idleHandles.push_back(easy);
}

std::unique_ptr<TransferWorker::Transfer> TransferWorker::detach(Transfer *transfer)
{
    const auto it = std::find_if(active.begin(), active.end(), [transfer](const auto &running) {
        return running.get() == transfer;
    });
    std::unique_ptr<Transfer> detached = std::move(*it);
    active.erase(it);
    curl.multi_remove_handle(multi, detached->easy);
    returnHandle(detached->easy);
    detached->easy = nullptr;
    curl.slist_free_all(detached->requestHeaders);
    detached->requestHeaders = nullptr;
    return detached;
}

void TransferWorker::collectDone(qint64 now)
{
    int left = 0;
    while (CURLMsg *message = curl.multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const CURLcode code = message->data.result;
        void *pointer = nullptr;
        curl.easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &pointer);
        finish(detach(static_cast<Transfer *>(pointer)), code, now);
    }
}

void TransferWorker::finish(std::unique_ptr<Transfer> transfer, CURLcode code, qint64 now)
{
    Transfer &t = *transfer;
    switch (t.stop) {
    case Stop::NoSpace:
        t.outcome = TransferOutcome::NoSpace;
        keepPartial(std::move(transfer), Then::Report, now);
        return;
    case Stop::LocalFailure:
        t.outcome = TransferOutcome::Failed;
        keepPartial(std::move(transfer), Then::Report, now);
        return;
    case Stop::Refused:
        t.outcome = TransferOutcome::Failed;
        dropPartial(std::move(transfer), Then::Report, now);
        return;
    case Stop::StartOver:
        if (t.startOverIsFailure || t.startedOver) {
            dropPartial(std::move(transfer), Then::Retry, now);
        } else {
            t.startedOver = true;
            dropPartial(std::move(transfer), Then::Restart, now);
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
        keepPartial(std::move(transfer), Then::Retry, now);
        return;
    }

    if (code == CURLE_OK) {
        qCDebug(lcTransfer) << t.url.toString() << "answered" << t.status;
        if (t.status == 404 || t.status == 410) {
            t.outcome = TransferOutcome::NotFound;
            dropPartial(std::move(transfer), Then::Report, now);
        } else if (t.status == 416 && !t.startedOver) {
            // The partial holds the whole length or more: it is not this file.
            t.startedOver = true;
            dropPartial(std::move(transfer), Then::Restart, now);
        } else if (t.status == 429 || (t.status >= 500 && t.status < 600)) {
            keepPartial(std::move(transfer), Then::Retry, now);
        } else {
            t.outcome = TransferOutcome::Failed;
            keepPartial(std::move(transfer), Then::Report, now);
        }
        return;
    }

    // The error text names the cause ("certificate name does not match..."), where the
    // code's own text is only its kind.
    qCDebug(lcTransfer) << t.url.toString() << "failed:" << curl.easy_strerror(code)
                        << (t.errorText[0] ? t.errorText : "");
    t.outcome = TransferOutcome::Failed;
    keepPartial(std::move(transfer), isTransient(code) ? Then::Retry : Then::Report, now);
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

// Whole and written: flushed, closed and renamed into place on the flushing thread, which
// reports it once its name is on the disk.
void TransferWorker::complete(std::unique_ptr<Transfer> transfer)
{
    Transfer &t = *transfer;
    if (!writeBuffer(t)) {
        t.outcome = t.stop == Stop::NoSpace ? TransferOutcome::NoSpace : TransferOutcome::Failed;
        keepPartial(std::move(transfer), Then::Report, nowMs());
        return;
    }
    // Not needed any more while it waits to be flushed.
    t.buffer.reset();
    t.bufferSize = 0;
    ++committing;
    t.committed = true;
    postFlush(FlushJob::owning(FlushJob::Kind::Commit, std::move(transfer)));
}

// Closes the partial file, kept for resuming, with its length confirmed by a last flush.
// Through the flushing thread once bytes were written in this attempt, so that the flush
// and the record follow the checkpoints still under way.
void TransferWorker::keepPartial(std::unique_ptr<Transfer> transfer, Then then, qint64 now)
{
    Transfer &t = *transfer;
    if (!t.accepted || !t.file.isOpen()) {
        t.file.close();
        proceed(std::move(transfer), then, now);
        return;
    }
    writeBuffer(t);
    // Without a validator the bytes cannot be resumed anyway.
    if (t.validator.isEmpty()) {
        dropPartial(std::move(transfer), then, now);
        return;
    }
    t.then = then;
    t.place->keptAny = true;
    const qint64 length = t.onDisk;
    postFlush(FlushJob::owning(FlushJob::Kind::Keep, std::move(transfer), length));
}

void TransferWorker::dropPartial(std::unique_ptr<Transfer> transfer, Then then, qint64 now)
{
    Transfer &t = *transfer;
    if (t.accepted) {
        t.then = then;
        postFlush(FlushJob::owning(FlushJob::Kind::Drop, std::move(transfer)));
        return;
    }
    t.file.close();
    // Looked for only where a partial file can be: one found, or kept during this run.
    if (t.place->partialsBefore || t.place->keptAny)
        removePartialFiles(t);
    proceed(std::move(transfer), then, now);
}

void TransferWorker::proceed(std::unique_ptr<Transfer> transfer, Then then, qint64 now)
{
    Transfer &t = *transfer;
    const auto failure = Platform::FlushResult(t.flushFailure.load());
    if (failure != Platform::FlushResult::Done && then != Then::Report) {
        // Its bytes may not have reached the disk: the run cannot go on with this file.
        then = Then::Report;
        t.outcome = failure == Platform::FlushResult::NoSpace ? TransferOutcome::NoSpace
                                                              : TransferOutcome::Failed;
    } else if (failure == Platform::FlushResult::NoSpace && t.outcome == TransferOutcome::Failed) {
        t.outcome = TransferOutcome::NoSpace;
    }
    if (then != Then::Report && t.cancelsBefore != cancels) {
        then = Then::Report;
        t.outcome = TransferOutcome::Cancelled;
    }
    switch (then) {
    case Then::Report:
        // A write or flush found the disk full: the window says so, with what is missing.
        if (t.outcome == TransferOutcome::NoSpace && t.bytesNeeded <= 0) {
            t.bytesNeeded = shortfall(t);
            t.bytesAnnounced = t.expected >= 0 ? qMax<qint64>(0, t.expected - t.onDisk) : -1;
        }
        report(t, t.outcome, t.bytesNeeded, t.bytesAnnounced);
        return;
    case Then::Retry:
        retryLater(std::move(transfer), now);
        return;
    case Then::Restart:
        t.dueMs = now;
        waiting.push_front(std::move(transfer));
        return;
    }
}

void TransferWorker::report(Transfer &transfer, TransferOutcome outcome, qint64 bytesNeeded,
                            qint64 bytesAnnounced)
{
    // The folder's last transfer: its partial folder goes if nothing was kept in it.
    Folder &place = *transfer.place;
    if (--place.transfers == 0) {
        const QString folder = withSlash(transfer.folder);
        if (place.partialsMade)
            QDir(folder).rmdir(ContentName::partialFolderName());
        folders.erase(folder);
    }
    transfer.place = nullptr;

    TransferResult result;
    result.folder = transfer.folder;
    result.url = transfer.url;
    result.outcome = outcome;
    result.bytesNeeded = bytesNeeded;
    result.bytesAnnounced = bytesAnnounced;
    // Emitted on the owner's thread, so that every connection, direct ones included, runs there.
    TransferQueue *owner = queue;
    QMetaObject::invokeMethod(
        owner, [owner, result] { emit owner->fileFinished(result); }, Qt::QueuedConnection);
}

void TransferWorker::cancelEverything()
{
    // Transfers being flushed come back as Cancelled unless they are already settled.
    ++cancels;
    const qint64 now = nowMs();
    while (!active.empty()) {
        std::unique_ptr<Transfer> transfer = detach(active.front().get());
        transfer->outcome = TransferOutcome::Cancelled;
        keepPartial(std::move(transfer), Then::Report, now);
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
        keepPartial(detach(transfer), Then::Retry, now);
    }
}

void TransferWorker::reportProgress(qint64 now)
{
    // A stalled line, or a pause before a retry, is reported until its rate is down to
    // nothing, so that the window does not go on showing the last speed and an estimate
    // built on it.
    const bool rateFalling = reportedRate > 0 && !(active.empty() && waiting.empty());
    // Nothing is fetched while a transfer waits out its pause: the line is down. Its start,
    // each second of it and its end are reported.
    qint64 retryIn = -1;
    if (active.empty() && committing == 0) {
        for (const auto &transfer : waiting) {
            if (transfer->failures > 0 && transfer->dueMs > now)
                retryIn = retryIn < 0 ? transfer->dueMs - now
                                      : qMin(retryIn, transfer->dueMs - now);
        }
    }
    const bool waitChanged = (retryIn < 0) != (reportedRetryIn < 0)
        || (retryIn >= 0 && (retryIn + 999) / 1000 != (reportedRetryIn + 999) / 1000);
    if (!waitChanged
        && ((bytesReceived == reportedBytes && !rateFalling)
            || (lastReportMs >= 0 && now - lastReportMs < progressIntervalMs)))
        return;
    rateSamples.push_back({ now, bytesReceived });
    while (rateSamples.size() >= 2 && rateSamples[1].first <= now - rateWindowMs)
        rateSamples.pop_front();

    TransferProgress progress;
    progress.bytesReceived = bytesReceived;
    const qint64 span = now - rateSamples.front().first;
    if (span > 0)
        progress.bytesPerSecond = (bytesReceived - rateSamples.front().second) * 1000 / span;
    // Files being flushed and renamed are all there.
    progress.filesInFlight = committing;
    progress.bytesToCome = 0;
    for (const auto &transfer : active) {
        if (transfer->expected > 0)
            progress.filesInFlight += double(transfer->length()) / double(transfer->expected);
        if (transfer->expected < 0 || !transfer->accepted)
            progress.bytesToCome = -1;
        else if (progress.bytesToCome >= 0)
            progress.bytesToCome += qMax<qint64>(0, transfer->expected - transfer->length());
    }
    progress.retryInMs = retryIn;
    reportedBytes = bytesReceived;
    reportedRate = progress.bytesPerSecond;
    reportedRetryIn = retryIn;
    lastReportMs = now;
    TransferQueue *owner = queue;
    QMetaObject::invokeMethod(
        owner, [owner, progress] { emit owner->progress(progress); }, Qt::QueuedConnection);
}

int TransferWorker::pollTimeout(qint64 now) const
{
    qint64 timeout = active.empty() ? idleTickMs : activeTickMs;
    // With too many files waiting to be flushed the flushing thread's wake-up is awaited.
    if (active.size() < size_t(std::max(1, config.transfersInFlight))
        && committing < mostCommitting) {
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
    } else if (name == "content-encoding") {
        t->contentEncoding += (t->contentEncoding.isEmpty() ? "" : ",") + value;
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
    // Asked for as it is: an encoded body is not the file, and asking again brings the same.
    if (!isIdentity(t.contentEncoding)) {
        qCWarning(lcTransfer) << t.url.toString() << "sent with Content-Encoding"
                              << t.contentEncoding;
        t.stop = Stop::Refused;
        return false;
    }
    qint64 incoming = t.contentLength;
    bool whole = true;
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
        // Without the partial file's validator the rest may be another version's.
        const bool byTag = t.validator.startsWith('"');
        const QByteArray current = byTag ? t.etag : t.lastModified;
        if (current != t.validator) {
            qCDebug(lcTransfer) << t.url.toString() << "changed on the server or sent no validator";
            t.stop = Stop::StartOver;
            return false;
        }
        t.expected = total >= 0 ? total : last + 1;
        incoming = last - first + 1;
        whole = false;
    } else {
        t.expected = t.contentLength;
    }

    if (incoming > 0) {
        const qint64 space = spaceFor(t);
        qint64 reclaimed = 0;
        // The whole file replaces the partial there, whose space comes back; looked at only
        // when it matters.
        if (whole && incoming > space) {
            const QFileInfo old(t.partialPath);
            if (old.isFile() && !old.isSymLink())
                reclaimed = old.size();
        }
        if (incoming > space + reclaimed) {
            t.stop = Stop::NoSpace;
            t.bytesNeeded = incoming - (space + reclaimed);
            t.bytesAnnounced = incoming;
            qCWarning(lcTransfer) << t.url.toString() << "does not fit:" << t.bytesNeeded
                                  << "bytes missing";
            return false;
        }
    }

    if (whole) {
        // The whole file: whatever partial there was goes.
        t.file.close();
        t.resumeFrom = 0;
        Folder &place = *t.place;
        if (!place.partialsMade) {
            const QString partials = TransferQueue::partialFolder(t.folder);
            // Kept until the folder's last transfer, instead of made and removed per file.
            // Whatever else stands there goes first, a link without what it points to.
            if (!PartialFolder::settle(partials.chopped(1))
                && !QDir(withSlash(t.folder)).mkdir(ContentName::partialFolderName())) {
                qCWarning(lcTransfer) << "cannot make" << partials;
                t.stop = Stop::LocalFailure;
                return false;
            }
            place.partialsMade = true;
        }
        if (t.hadRecord)
            QFile::remove(t.recordPath);
        t.recordStands = false;
        if (!Platform::createNewFile(t.file, t.partialPath)) {
            t.stop = Stop::LocalFailure;
            return false;
        }
        t.onDisk = t.checkpointAt = t.confirmed = 0;
        // A weak tag cannot ask for a range; the date can.
        t.validator = !t.etag.isEmpty() && !t.etag.startsWith("W/") ? t.etag : t.lastModified;
    }
    t.accepted = true;
    // Ends its pieces where writes around the page cache could begin.
    t.capacity = pieceSize - int(t.onDisk % Platform::directAlignment);
    return true;
}

// The folder's free space less the margin; the largest number when it cannot be known.
qint64 TransferWorker::spaceFor(const Transfer &transfer)
{
    Folder &place = *transfer.place;
    const qint64 now = nowMs();
    if (place.freeAtMs < 0 || now - place.freeAtMs >= freeSpaceMaxAgeMs) {
        place.free = Platform::freeBytes(transfer.folder);
        place.freeAtMs = now;
        place.writtenSince = 0;
    }
    if (place.free < 0)
        return std::numeric_limits<qint64>::max();
    return place.free - place.writtenSince - config.diskSpaceMarginBytes;
}

bool TransferWorker::append(Transfer &t, const char *data, size_t size)
{
    while (size > 0) {
        if (t.direct) {
            if (!t.buffer)
                t.buffer = takePiece(t);
        } else if (t.bufferSize < t.capacity) {
            t.buffer = newPiece(t.capacity);
            t.bufferSize = t.capacity;
        }
        const size_t part = std::min(size, size_t(t.capacity - t.buffered));
        std::memcpy(t.buffer.get() + t.buffered, data, part);
        t.buffered += int(part);
        data += part;
        size -= part;
        if (t.buffered == t.capacity && !writeBuffer(t))
            return false;
    }
    const auto failure = Platform::FlushResult(t.flushFailure.load());
    if (failure != Platform::FlushResult::Done) {
        qCWarning(lcTransfer) << "cannot flush" << t.partialPath;
        t.stop = failure == Platform::FlushResult::NoSpace ? Stop::NoSpace : Stop::LocalFailure;
        return false;
    }
    // Without a validator the bytes cannot be resumed anyway. One checkpoint at a time: a
    // later one confirms more.
    if (t.onDisk - t.checkpointAt >= syncEvery && !t.validator.isEmpty()
        && !t.checkpointQueued.load()) {
        t.checkpointAt = t.onDisk;
        t.checkpointQueued = true;
        t.place->keptAny = true;
        postFlush(FlushJob::about(FlushJob::Kind::Checkpoint, t, t.file.handle(), t.onDisk));
    }
    return true;
}

bool TransferWorker::writeBuffer(Transfer &t)
{
    if (t.buffered == 0)
        return true;
    if (t.direct) {
        // Its failure comes back through flushFailure.
        FlushJob job = FlushJob::about(FlushJob::Kind::Write, t, t.file.handle(), t.buffered);
        job.offset = t.onDisk;
        job.piece = std::move(t.buffer);
        {
            std::lock_guard<std::mutex> lock(flushMutex);
            ++t.piecesOut;
        }
        t.onDisk += t.buffered;
        t.place->writtenSince += t.buffered;
        t.buffered = 0;
        postFlush(std::move(job));
        return true;
    }
    if (t.file.write(t.buffer.get(), t.buffered) == t.buffered && t.file.flush()) {
        const qint64 blockStart = t.onDisk - t.onDisk % writeBackEvery;
        t.onDisk += t.buffered;
        if (t.onDisk - blockStart >= writeBackEvery)
            Platform::startWriteBack(t.file.handle(), blockStart, t.onDisk - blockStart);
        t.place->writtenSince += t.buffered;
        t.buffered = 0;
        t.capacity = pieceSize;
        // Only a file with more than a piece still to come is worth it.
        if (!t.directTried && t.onDisk >= directAfter
            && (t.expected < 0 || t.expected - t.onDisk > directPieceSize)) {
            t.directTried = true;
            if (Platform::setDirectWrites(t.file.handle(), true)) {
                t.direct = true;
                t.capacity = directPieceSize;
                t.buffer.reset();
                t.bufferSize = 0;
            }
        }
        return true;
    }
    const qint64 free = Platform::freeBytes(t.folder);
    if (free >= 0 && free < t.buffered) {
        t.stop = Stop::NoSpace;
    } else {
        t.stop = Stop::LocalFailure;
    }
    qCWarning(lcTransfer) << "cannot write" << t.partialPath << t.file.errorString();
    t.buffered = 0;
    return false;
}

// What the file still needs beyond its folder's free space and the margin; at least a byte,
// since the disk was found full.
qint64 TransferWorker::shortfall(const Transfer &t) const
{
    const qint64 free = qMax<qint64>(0, Platform::freeBytes(t.folder));
    const qint64 left = t.expected >= 0 ? qMax<qint64>(0, t.expected - t.onDisk) : 0;
    return qMax<qint64>(1, left + config.diskSpaceMarginBytes - free);
}

// A piece to gather into once the flushing thread has handed one back, or a new one while
// fewer than piecesInFlight are being written.
TransferWorker::Piece TransferWorker::takePiece(Transfer &t)
{
    std::unique_lock<std::mutex> lock(flushMutex);
    piecesBack.wait(lock, [&] { return !t.spare.empty() || t.piecesOut < piecesInFlight; });
    if (t.spare.empty())
        return newPiece(directPieceSize);
    Piece piece = std::move(t.spare.back());
    t.spare.pop_back();
    return piece;
}

void TransferWorker::postFlush(FlushJob job)
{
    if (job.owned)
        flushingPaths.push_back(job.owned->partialPath);
    {
        std::lock_guard<std::mutex> lock(flushMutex);
        flushJobs.push_back(std::move(job));
    }
    flushWake.notify_one();
}

void TransferWorker::collectFlushed(qint64 now)
{
    std::vector<std::unique_ptr<Transfer>> done;
    {
        std::lock_guard<std::mutex> lock(flushMutex);
        done.swap(flushed);
    }
    for (std::unique_ptr<Transfer> &transfer : done) {
        Transfer &t = *transfer;
        flushingPaths.erase(std::find(flushingPaths.begin(), flushingPaths.end(), t.partialPath));
        if (t.committed) {
            t.committed = false;
            --committing;
        }
        proceed(std::move(transfer), t.then, now);
    }
}

void TransferWorker::drainFlushes()
{
    {
        std::unique_lock<std::mutex> lock(flushMutex);
        flushIdle.wait(lock, [this] { return flushJobs.empty() && !flushBusy; });
    }
    collectFlushed(nowMs());
}

void TransferWorker::runFlusher()
{
    std::unique_lock<std::mutex> lock(flushMutex);
    for (;;) {
        flushWake.wait(lock, [this] { return !flushJobs.empty() || flushQuit; });
        if (flushJobs.empty())
            return;
        // Finished files arriving close together are flushed together: a batch costs a
        // flush of the folder, and concurrent flushes share the file system's commits.
        const auto gathering = [this] {
            return !flushQuit && flushJobs.size() < gatherUpTo
                && std::all_of(flushJobs.begin(), flushJobs.end(), [](const FlushJob &job) {
                       return job.kind == FlushJob::Kind::Commit;
                   });
        };
        if (gathering())
            flushWake.wait_for(lock, gatherFor, [&] { return !gathering(); });
        std::deque<FlushJob> batch;
        batch.swap(flushJobs);
        flushBusy = true;
        lock.unlock();
        std::vector<std::unique_ptr<Transfer>> done = flushBatch(batch);
        lock.lock();
        flushBusy = false;
        for (std::unique_ptr<Transfer> &transfer : done)
            flushed.push_back(std::move(transfer));
        if (!done.empty())
            curl.multi_wakeup(multi);
        if (flushJobs.empty())
            flushIdle.notify_all();
    }
}

std::vector<std::unique_ptr<TransferWorker::Transfer>>
TransferWorker::flushBatch(std::deque<FlushJob> &batch)
{
    std::vector<std::unique_ptr<Transfer>> done;
    std::vector<QString> foldersToSync;
    std::vector<Transfer *> finished;
    // The pieces first: every other job is about the bytes written before it was given.
    for (FlushJob &job : batch) {
        if (job.kind == FlushJob::Kind::Write)
            writePiece(job);
        else if (job.kind == FlushJob::Kind::Commit)
            finished.push_back(job.owned.get());
    }
    syncFinished(finished);
    for (FlushJob &job : batch) {
        switch (job.kind) {
        case FlushJob::Kind::Write:
            continue;
        case FlushJob::Kind::Checkpoint:
            checkpoint(*job.transfer, job.handle, job.length);
            job.transfer->checkpointQueued = false;
            continue;
        case FlushJob::Kind::Keep: {
            Transfer &t = *job.owned;
            if (job.length > t.confirmed)
                checkpoint(t, t.file.handle(), job.length);
            t.file.close();
            dropUnrecorded(t);
            break;
        }
        case FlushJob::Kind::Drop:
            job.owned->file.close();
            removePartialFiles(*job.owned);
            break;
        case FlushJob::Kind::Commit:
            commit(*job.owned, foldersToSync);
            break;
        }
        {
            // All its pieces are back; another attempt starts through the page cache again.
            std::lock_guard<std::mutex> lock(flushMutex);
            job.owned->spare.clear();
        }
        done.push_back(std::move(job.owned));
    }
    // One flush of each folder's entries for all the renames into it.
    for (const QString &folder : foldersToSync) {
        if (Platform::syncFolderEntries(folder))
            continue;
        qCWarning(lcTransfer) << "cannot flush the entries of" << folder;
        for (const auto &transfer : done) {
            if (transfer->committed && transfer->outcome == TransferOutcome::Complete
                && withSlash(transfer->folder) == folder)
                transfer->outcome = TransferOutcome::Failed;
        }
    }
    return done;
}

// Flushes the data of finished files: all of them with one flush of the disk where the
// platform can, else several at once, by the flushing thread and helpers kept for the
// queue's life, each taking the next file until none is left.
void TransferWorker::syncFinished(const std::vector<Transfer *> &files)
{
    // A file whose writing failed is not flushed: it will not be renamed.
    std::vector<Transfer *> toFlush;
    for (Transfer *t : files) {
        if (t->flushFailure.load() == int(Platform::FlushResult::Done))
            toFlush.push_back(t);
    }
    if (toFlush.empty())
        return;
    if (Platform::sharesFileFlushes && toFlush.size() > 1) {
        std::vector<int> handles;
        for (const Transfer *t : toFlush)
            handles.push_back(t->file.handle());
        const std::vector<Platform::FlushResult> results = syncDataOfAll(handles);
        for (size_t i = 0; i < toFlush.size(); ++i)
            toFlush[i]->dataFlushed = results[i];
        return;
    }
    const size_t helpers = std::min(toFlush.size(), flushesAtOnce) - 1;
    while (syncHelpers.size() < helpers) {
        const size_t index = syncHelpers.size();
        // The flushing thread alone changes syncRound: the new helper waits for the next.
        const unsigned round = syncRound;
        syncHelpers.emplace_back([this, index, round] { runSyncHelper(index, round); });
    }
    {
        std::lock_guard<std::mutex> lock(syncMutex);
        syncFiles = &toFlush;
        syncNext = 0;
        syncWanted = helpers;
        syncBusy = helpers;
        ++syncRound;
    }
    syncStart.notify_all();
    syncSome(toFlush);
    std::unique_lock<std::mutex> lock(syncMutex);
    syncDone.wait(lock, [this] { return syncBusy == 0; });
    syncFiles = nullptr;
}

void TransferWorker::syncSome(const std::vector<Transfer *> &files)
{
    for (size_t i = syncNext++; i < files.size(); i = syncNext++)
        files[i]->dataFlushed = syncData(files[i]->file.handle());
}

void TransferWorker::runSyncHelper(size_t index, unsigned seen)
{
    std::unique_lock<std::mutex> lock(syncMutex);
    for (;;) {
        syncStart.wait(lock, [&] { return syncQuit || syncRound != seen; });
        if (syncQuit)
            return;
        seen = syncRound;
        if (index >= syncWanted)
            continue;
        const std::vector<Transfer *> &files = *syncFiles;
        lock.unlock();
        syncSome(files);
        lock.lock();
        if (--syncBusy == 0)
            syncDone.notify_all();
    }
}

// Flushes the partial file's first length bytes and records that length as confirmed.
void TransferWorker::checkpoint(Transfer &t, int handle, qint64 length)
{
    if (t.flushFailure.load() != int(Platform::FlushResult::Done))
        return;
    const Platform::FlushResult result = syncData(handle);
    if (result != Platform::FlushResult::Done) {
        qCWarning(lcTransfer) << "cannot flush" << t.partialPath;
        t.flushFailure = int(result);
        return;
    }
    t.confirmed = length;
    PartialRecord record;
    record.url = t.url;
    record.validator = t.validator;
    record.length = length;
    record.boot = Platform::bootId();
    t.recordWritten = true;
    // A record that cannot be replaced stays as it was, still true of the bytes it confirms.
    if (record.write(t.recordPath))
        t.recordStands = true;
    else
        qCWarning(lcTransfer) << "cannot write" << t.recordPath;
}

void TransferWorker::commit(Transfer &t, std::vector<QString> &foldersToSync)
{
    t.then = Then::Report;
    Platform::FlushResult result = Platform::FlushResult(t.flushFailure.load());
    if (result == Platform::FlushResult::Done)
        result = t.dataFlushed;
    t.file.close();
    if (result != Platform::FlushResult::Done) {
        // Kept for resuming from what its record confirms.
        qCWarning(lcTransfer) << "cannot flush" << t.partialPath;
        t.flushFailure = int(result);
        t.outcome = result == Platform::FlushResult::NoSpace ? TransferOutcome::NoSpace
                                                             : TransferOutcome::Failed;
        dropUnrecorded(t);
        return;
    }
    // The name appears only now, whole; something placed there meanwhile is kept.
    const QString folder = withSlash(t.folder);
    if (Platform::renameIfAbsent(t.partialPath, t.targetPath, false)) {
        if (t.hadRecord || t.recordWritten)
            QFile::remove(t.recordPath);
        if (std::find(foldersToSync.begin(), foldersToSync.end(), folder) == foldersToSync.end())
            foldersToSync.push_back(folder);
        t.outcome = TransferOutcome::Complete;
    } else if (QFileInfo::exists(t.targetPath)) {
        removePartialFiles(t);
        t.outcome = TransferOutcome::AlreadyPresent;
    } else {
        qCWarning(lcTransfer) << "cannot move" << t.partialPath << "to" << t.targetPath;
        t.outcome = TransferOutcome::Failed;
    }
}

void TransferWorker::writePiece(FlushJob &job)
{
    Transfer &t = *job.transfer;
    if (t.flushFailure.load() == int(Platform::FlushResult::Done)) {
        const char *data = job.piece.get();
        // A file's last piece is seldom a whole number of blocks.
        if (job.length % Platform::directAlignment != 0)
            Platform::setDirectWrites(job.handle, false);
        Platform::FlushResult result = Platform::writeAt(job.handle, data, job.length, job.offset);
        // A file system may refuse what it accepted the switch for; the page cache then.
        if (result == Platform::FlushResult::Failed && Platform::setDirectWrites(job.handle, false))
            result = Platform::writeAt(job.handle, data, job.length, job.offset);
        if (result != Platform::FlushResult::Done) {
            qCWarning(lcTransfer) << "cannot write" << t.partialPath;
            t.flushFailure = int(result);
        }
    }
    {
        std::lock_guard<std::mutex> lock(flushMutex);
        t.spare.push_back(std::move(job.piece));
        --t.piecesOut;
    }
    piecesBack.notify_all();
}

// A partial file without a record can be neither resumed nor told from another file's:
// it goes, and the next attempt starts from 0.
void TransferWorker::dropUnrecorded(Transfer &t)
{
    if (t.recordStands)
        return;
    removePartialFiles(t);
    t.onDisk = 0;
}

void TransferWorker::removePartialFiles(const Transfer &transfer)
{
    QFile::remove(transfer.partialPath);
    QFile::remove(transfer.recordPath);
}
