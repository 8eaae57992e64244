// Benchmark driver for bench/run.sh: runs one measured operation of the program's own
// classes (or its hand-written floor) per invocation and prints key=value lines.
//
//   zalvo_bench download --ca PEM FOLDER/ URL
//   zalvo_bench queue-download --ca PEM [--kill-at BYTES] FOLDER/ URL...
//   zalvo_bench folder-run --ca PEM WORKDIR CONTENT_BASE
//   zalvo_bench resume-floor --ca PEM LIST_URL FOLDER/
//   zalvo_bench playlists WORKDIR
//   zalvo_bench playlist-floor WORKDIR
//   zalvo_bench clear-shm KEY
//   zalvo_bench held-check WORKDIR COUNT

#include "app/appconfig.h"
#include "controller/contentrecord.h"
#include "controller/maincontroller.h"
#include "network/downloader.h"
#include "network/transferqueue.h"
#include "tools/toolsthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSharedMemory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every run ends well before this; a hung one must not hang the script.
constexpr int watchdogMs = 300000;

void armWatchdog()
{
    QTimer::singleShot(watchdogMs, [] {
        std::fprintf(stderr, "zalvo_bench: no end after %d ms\n", watchdogMs);
        std::_Exit(3);
    });
}

long peakRssKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void print(const char *key, double value)
{
    std::printf("%s=%.3f\n", key, value);
}

void print(const char *key, qint64 value)
{
    std::printf("%s=%lld\n", key, static_cast<long long>(value));
}

// The program's settings with the retry pauses cut short, so that a run with failures
// ends in seconds; everything else as compiled.
AppConfig benchConfig()
{
    AppConfig config = AppConfig::compiled();
    config.retryPausesMs = { 100, 400, 1500 };
    return config;
}

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

bool trustCa(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zalvo_bench: cannot read %s\n", qPrintable(path));
        return false;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll());
    if (certificates.isEmpty())
        return false;
    // Like curl --cacert: the bench CA only. addTrustedCertificates() would first load every
    // system root, a start-up cost that production builds (no compiled CA) never pay.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

quintptr stackPointer()
{
    return reinterpret_cast<quintptr>(__builtin_frame_address(0));
}

int countFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files).size();
}

// --- program ----------------------------------------------------------------------

int download(const QString &folder, const QUrl &url)
{
    Downloader downloader;
    bool reported = false;
    QObject::connect(&downloader, &Downloader::signalFinishedDownload, [&reported] {
        reported = true;
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QElapsedTimer timer;
    timer.start();
    if (!downloader.download(folder, url) && !reported)
        return 2;
    armWatchdog();
    QCoreApplication::exec();
    const double ms = msSince(timer);

    const QString target = folder + url.fileName(QUrl::FullyDecoded);
    print("ms", ms);
    print("ok", qint64(downloader.lastDownloadSucceeded()));
    print("bytes", QFileInfo(target).size());
    print("rss_kb", qint64(peakRssKb()));
    return downloader.lastDownloadSucceeded() ? 0 : 1;
}

const char *outcomeName(TransferOutcome outcome)
{
    switch (outcome) {
    case TransferOutcome::Complete:
        return "complete";
    case TransferOutcome::AlreadyPresent:
        return "present";
    case TransferOutcome::RefusedName:
        return "refused";
    case TransferOutcome::NotFound:
        return "notfound";
    case TransferOutcome::Failed:
        return "failed";
    case TransferOutcome::NoSpace:
        return "nospace";
    case TransferOutcome::Cancelled:
        return "cancelled";
    }
    return "unknown";
}

qint64 folderBytes(const std::string &folder)
{
    qint64 total = 0;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            struct stat info = {};
            const std::string path = folder + "/" + entry->d_name;
            if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                total += info.st_size;
        }
        ::closedir(dir);
    }
    return total;
}

// Ends the process with SIGKILL, as a user's kill or a crash would, once the partial files
// of folder hold at least bytes. Polled every millisecond from a thread of its own, so the
// kill lands within a few megabytes of the mark.
void killWhenPartialReaches(const QString &folder, qint64 bytes)
{
    const std::string partials
        = QFile::encodeName(TransferQueue::partialFolder(folder)).toStdString();
    std::thread([partials, bytes] {
        for (;;) {
            if (folderBytes(partials) >= bytes)
                ::raise(SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
}

// The files of URLS through the program's TransferQueue, as a folder run hands them over.
int queueDownload(const QString &folder, const QList<QUrl> &urls, qint64 killAt)
{
    const AppConfig config = benchConfig();
    TransferQueue queue(config);
    int pending = urls.size();
    QMap<QString, int> outcomes;
    QObject::connect(&queue, &TransferQueue::fileFinished, [&](const TransferResult &result) {
        ++outcomes[QString::fromLatin1(outcomeName(result.outcome))];
        if (--pending == 0)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    if (killAt > 0)
        killWhenPartialReaches(folder, killAt);

    QElapsedTimer timer;
    timer.start();
    for (const QUrl &url : urls)
        queue.enqueue(folder, url);
    armWatchdog();
    QCoreApplication::exec();
    const double ms = msSince(timer);

    qint64 bytes = 0;
    for (const QUrl &url : urls)
        bytes += QFileInfo(folder + url.fileName(QUrl::FullyDecoded)).size();
    print("ms", ms);
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        std::printf("%s=%d\n", qPrintable(it.key()), it.value());
    print("files", qint64(outcomes.value(QStringLiteral("complete"))));
    print("bytes", bytes);
    print("rss_kb", qint64(peakRssKb()));
    // An incomplete run is a figure too: the script reads the outcomes.
    return 0;
}

// A whole update run (videos/ then pl_videos/) below CONTENT_BASE into WORKDIR.
int folderRun(const QString &workdir, const QString &contentBase)
{
    if (!QDir::setCurrent(workdir))
        return 2;
    AppConfig config = AppConfig::forBases(QStringLiteral("https://127.0.0.1:9"), contentBase,
                                           QStringLiteral("127.0.0.1"));
    config.retryPausesMs = benchConfig().retryPausesMs;
    MainController controller(config);

    QElapsedTimer timer;
    qint64 folderStart = -1;
    qint64 folderEnd = -1;
    qint64 progressReports = 0;
    // Deepest frame reached by a file's completion, against the event loop's own frame.
    quintptr deepest = ~quintptr(0);
    quintptr loopFrame = 0;

    QObject::connect(&controller, &MainController::signalDownloadVideos,
                     [&] { folderStart = timer.nsecsElapsed(); });
    QObject::connect(&controller, &MainController::signalDownloadPlVideos,
                     [&] { folderEnd = timer.nsecsElapsed(); });
    QObject::connect(&controller, &MainController::signalDownloadProcessValue, [&] {
        ++progressReports;
        deepest = qMin(deepest, stackPointer());
    });
    QObject::connect(&controller, &MainController::signalFinishedDownload, [&] {
        if (folderEnd < 0)
            folderEnd = timer.nsecsElapsed();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(0, [&] {
        loopFrame = stackPointer();
        timer.start();
        controller.startDownloadAt();
    });
    armWatchdog();
    QCoreApplication::exec();

    print("ms", msSince(timer));
    print("folder_ms", double(folderEnd - folderStart) / 1e6);
    print("files", qint64(countFiles(QStringLiteral("media/videos"))));
    print("reports", progressReports);
    print("stack_bytes", progressReports > 0 ? qint64(loopFrame - deepest) : qint64(0));
    print("rss_kb", qint64(peakRssKb()));
    return 0;
}

int playlists(const QString &workdir)
{
    if (!QDir::setCurrent(workdir))
        return 2;
    ToolsThread tools;
    QElapsedTimer timer;
    double ms = 0;
    QObject::connect(&tools, &ToolsThread::signalFinishCopy, qApp, [&] {
        ms = msSince(timer);
        QCoreApplication::quit();
    });
    tools.setOperation(1);
    armWatchdog();
    timer.start();
    tools.start();
    QCoreApplication::exec();
    tools.wait();
    print("ms", ms);
    return 0;
}

// --- floors -----------------------------------------------------------------------

// One GET of the list, then one existence test per listed name: what a resume cannot avoid.
int resumeFloor(const QUrl &listUrl, const QString &folder)
{
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    QNetworkReply *reply = manager.get(QNetworkRequest(listUrl));
    QObject::connect(reply, &QNetworkReply::finished, qApp, &QCoreApplication::quit);
    armWatchdog();
    QCoreApplication::exec();
    if (reply->error() != QNetworkReply::NoError) {
        std::fprintf(stderr, "zalvo_bench: %s\n", qPrintable(reply->errorString()));
        return 1;
    }
    const QByteArray list = reply->readAll();
    const std::string base = QFile::encodeName(folder).toStdString();
    qint64 present = 0;
    std::string path;
    for (int start = 0; start < list.size();) {
        int end = list.indexOf('\n', start);
        if (end < 0)
            end = list.size();
        path.assign(base);
        path.append(list.constData() + start, size_t(end - start));
        if (end > start && ::access(path.c_str(), F_OK) == 0)
            ++present;
        start = end + 1;
    }
    print("ms", msSince(timer));
    print("present", present);
    delete reply;
    return 0;
}

bool copyFile(const std::string &source, const std::string &target)
{
    ::unlink(target.c_str());
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    static char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (::write(out, buffer, size_t(got)) != got) {
            ok = false;
            break;
        }
    }
    ::close(in);
    ::close(out);
    return ok;
}

// The same files and the same work as the tools thread's operation 1, written as a plain
// loop: per line one colon test, per entry the prefix swap, the clean-up and one access(2),
// titles held until their entry is kept or dropped.
int playlistFloor(const QString &workdir)
{
    if (::chdir(QFile::encodeName(workdir).constData()) != 0)
        return 2;
    QElapsedTimer timer;
    timer.start();
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return 2;
    const std::string prefix = cwd;
    const std::string folder = "./temp/pl_videos/";
    const std::string playlistFolder = "./smplayer/Playlists/";

    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_type == DT_REG)
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }

    char *line = nullptr;
    size_t capacity = 0;
    std::string entry;
    std::string group;
    qint64 tested = 0;
    for (const std::string &name : names) {
        const std::string path = folder + name;
        const std::string newPath = path + ".new";
        FILE *in = std::fopen(path.c_str(), "rb");
        FILE *out = in ? std::fopen(newPath.c_str(), "wb") : nullptr;
        if (!out) {
            if (in)
                std::fclose(in);
            continue;
        }
        ssize_t length;
        // An #EXTINF title (and comments or blank lines after it) goes out only with a
        // kept entry.
        group.clear();
        while ((length = ::getline(&line, &capacity, in)) > 0) {
            if (line[0] == '#') {
                if (!group.empty() || std::strncmp(line, "#EXTINF", 7) == 0)
                    group.append(line, size_t(length));
                else
                    std::fwrite(line, 1, size_t(length), out);
                continue;
            }
            if (!std::memchr(line, ':', size_t(length))) {
                if (!group.empty() && std::strspn(line, " \t\r\n") == size_t(length)) {
                    group.append(line, size_t(length));
                    continue;
                }
                std::fwrite(group.data(), 1, group.size(), out);
                group.clear();
                std::fwrite(line, 1, size_t(length), out);
                continue;
            }
            ++tested;
            entry.assign(prefix);
            for (ssize_t i = 12; i < length; ++i) {
                const char c = line[i];
                if (c == '\t' || c == '\r' || c == '\n')
                    continue;
                entry.push_back(c == '\\' ? '/' : c);
            }
            if (::access(entry.c_str(), F_OK) == 0) {
                std::fwrite(group.data(), 1, group.size(), out);
                std::fwrite(entry.data(), 1, entry.size(), out);
                const bool crlf = length >= 2 && line[length - 2] == '\r';
                std::fputs(crlf ? "\r\n" : "\n", out);
            }
            group.clear();
        }
        std::fwrite(group.data(), 1, group.size(), out);
        std::fclose(out);
        std::fclose(in);
        ::unlink(path.c_str());
        ::rename(newPath.c_str(), path.c_str());
    }
    std::free(line);
    for (const std::string &name : names)
        copyFile(folder + name, playlistFolder + name);

    print("ms", msSince(timer));
    print("tested", tested);
    return 0;
}

// Removes the single-instance segment a killed program leaves behind.
int clearSharedMemory(const QString &key)
{
    QSharedMemory stale(key);
    const bool cleared = stale.attach() && stale.detach();
    print("cleared", qint64(cleared));
    return 0;
}

// The check at every start that the files of the recorded content are all there: COUNT
// files are made and recorded in WORKDIR (not timed), then the record is written and
// checked, each timed; the floor is a plain stat(2) loop over the same paths.
int heldCheck(const QString &workdir, int count)
{
    if (!QDir().mkpath(workdir + QStringLiteral("/media/videos")) || !QDir::setCurrent(workdir))
        return 2;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path
            = QStringLiteral("./media/videos/clip %1.mp4").arg(i, 5, 10, QLatin1Char('0'));
        paths << path;
        QFile file(path);
        if (!file.exists() && (!file.open(QIODevice::WriteOnly) || file.write("x") != 1))
            return 2;
    }
    QElapsedTimer timer;
    timer.start();
    if (!ContentRecord::write(20261201, paths))
        return 2;
    print("write_ms", msSince(timer));
    timer.restart();
    const int held = ContentRecord::heldVersion();
    print("ms", msSince(timer));
    print("held", qint64(held));

    std::vector<std::string> native;
    for (const QString &path : qAsConst(paths))
        native.push_back(path.toStdString());
    timer.restart();
    qint64 present = 0;
    for (const std::string &path : native) {
        struct stat info {
        };
        present += ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
    }
    print("floor_ms", msSince(timer));
    print("present", present);
    return held == 20261201 && present == count ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: zalvo_bench download --ca PEM FOLDER/ URL\n"
                 "       zalvo_bench queue-download --ca PEM [--kill-at BYTES] FOLDER/ URL...\n"
                 "       zalvo_bench folder-run --ca PEM WORKDIR CONTENT_BASE\n"
                 "       zalvo_bench resume-floor --ca PEM LIST_URL FOLDER/\n"
                 "       zalvo_bench playlists WORKDIR\n"
                 "       zalvo_bench playlist-floor WORKDIR\n"
                 "       zalvo_bench clear-shm KEY\n"
                 "       zalvo_bench held-check WORKDIR COUNT\n");
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (args.size() >= 2 && args.first() == QLatin1String("--ca")) {
        if (!trustCa(args.at(1)))
            return 2;
        args = args.mid(2);
    }
    qint64 killAt = 0;
    if (args.size() >= 2 && args.first() == QLatin1String("--kill-at")) {
        killAt = args.at(1).toLongLong();
        args = args.mid(2);
    }
    const auto url = [](const QString &text) { return QUrl(text, QUrl::TolerantMode); };

    if (command == QLatin1String("download") && args.size() == 2)
        return download(args.at(0), url(args.at(1)));
    if (command == QLatin1String("queue-download") && args.size() >= 2) {
        QList<QUrl> urls;
        for (int i = 1; i < args.size(); ++i)
            urls.append(url(args.at(i)));
        return queueDownload(args.at(0), urls, killAt);
    }
    if (command == QLatin1String("folder-run") && args.size() == 2)
        return folderRun(args.at(0), args.at(1));
    if (command == QLatin1String("resume-floor") && args.size() == 2)
        return resumeFloor(url(args.at(0)), args.at(1));
    if (command == QLatin1String("playlists") && args.size() == 1)
        return playlists(args.at(0));
    if (command == QLatin1String("playlist-floor") && args.size() == 1)
        return playlistFloor(args.at(0));
    if (command == QLatin1String("clear-shm") && args.size() == 1)
        return clearSharedMemory(args.at(0));
    if (command == QLatin1String("held-check") && args.size() == 2)
        return heldCheck(args.at(0), args.at(1).toInt());
    return usage();
}
