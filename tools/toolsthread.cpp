#include "toolsthread.h"

#include "app/constants.h"
#include "app/platform.h"

#include <QDir>

#include <cstring>

namespace {

// Length of the installation-folder placeholder at the start of every entry.
constexpr int placeholderLength = 12;

const QIODevice::OpenMode lineMode = Platform::playlistOpenMode();

// Reads one line, terminator included, into buffer (grown as needed).
// Returns its length, or -1 when nothing is left.
qint64 readWholeLine(QFile &file, QByteArray &buffer)
{
    qint64 length = 0;
    for (;;) {
        if (buffer.size() - length < 2)
            buffer.resize(qMax(2 * buffer.size(), 4096));
        const qint64 read = file.readLine(buffer.data() + length, buffer.size() - length);
        if (read <= 0)
            return length > 0 ? length : -1;
        length += read;
        if (buffer.at(int(length - 1)) == '\n')
            return length;
    }
}

// The terminator written after an entry: its source line's, or LF when it had none.
// In text mode CR LF is already folded into LF and written back as CR LF.
const char *lineTerminator(const char *line, qint64 length)
{
    if (!lineMode.testFlag(QIODevice::Text) && length >= 2 && line[length - 2] == '\r'
        && line[length - 1] == '\n')
        return "\r\n";
    return "\n";
}

bool isRemovedFromEntry(QChar c)
{
    return c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// Appends text to entry without tabs, CRs and LFs, turning backslashes into "/" on request.
void appendCleaned(QString &entry, const QChar *begin, const QChar *end, bool mapBackslashes)
{
    const int start = entry.size();
    entry.resize(start + int(end - begin));
    QChar *out = entry.data() + start;
    for (const QChar *c = begin; c != end; ++c) {
        if (isRemovedFromEntry(*c))
            continue;
        *out++ = (mapBackslashes && *c == QLatin1Char('\\')) ? QLatin1Char('/') : *c;
    }
    entry.resize(int(out - entry.constData()));
}

bool startsWith(const char *line, qint64 length, const char *prefix)
{
    const size_t size = std::strlen(prefix);
    return size_t(length) >= size && std::memcmp(line, prefix, size) == 0;
}

bool isBlank(const char *line, qint64 length)
{
    for (qint64 i = 0; i < length; ++i) {
        const char c = line[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

} // namespace

ToolsThread::ToolsThread(QObject *parent) : QThread(parent) {}

ToolsThread::~ToolsThread()
{
    // Closing the program during processing lets the run finish.
    wait();
}

void ToolsThread::setOperation(int value)
{
    // The interface restarts the thread from its handler of signalFinishCopy, possibly
    // before run() has returned; waiting here keeps the following start() from being lost.
    if (QThread::currentThread() != this)
        wait();
    operation = value;
}

void ToolsThread::run()
{
    const int type = operation;
    switch (type) {
    case 1:
    case 2:
        failedPlaylists.clear();
        emit signalStartCopy(type);
        rewritePlaylistFolders(type);
        copyPlaylistFolders(type);
        if (!failedPlaylists.isEmpty())
            emit signalPreparationFailed(failedPlaylists.size());
        emit signalFinishCopy(type);
        break;
    case 3:
        Platform::removeTree(Constants::tempPath);
        break;
    default:
        break;
    }
}

void ToolsThread::rewritePlaylistFolders(int type)
{
    const QString appDir = applicationDirectory();
    forEachPlaylist(type, &ToolsThread::signalProcessPlMusic, &ToolsThread::signalProcessPlVideos,
                    [this, &appDir](const QString &folder, const QString &name) {
                        if (!rewritePlaylist(folder + name, appDir))
                            failedPlaylists.insert(folder + name);
                    });
}

void ToolsThread::copyPlaylistFolders(int type)
{
    // Made here, as the other folders are made where they are used: the installer makes it,
    // but without it no playlist could ever be placed.
    QDir().mkpath(Constants::playlistsPath);
    QStringList copied;
    forEachPlaylist(type, &ToolsThread::signalCopyingPlMusic, &ToolsThread::signalCopyingPlVideos,
                    [this, &copied](const QString &folder, const QString &name) {
                        // An unprepared playlist would only replace the player's good one.
                        if (failedPlaylists.contains(folder + name))
                            return;
                        if (copyReplacing(folder + name, Constants::playlistsPath + name))
                            copied << folder + name;
                        else
                            failedPlaylists.insert(folder + name);
                    });
    // One flush for all of them rather than one per playlist.
    if (!copied.isEmpty() && !Platform::syncFolder(Constants::playlistsPath)) {
        for (const QString &path : qAsConst(copied))
            failedPlaylists.insert(path);
    }
}

// Announces each staging folder, hands every playlist in it to handle, reports progress.
void ToolsThread::forEachPlaylist(
    int type, void (ToolsThread::*musicSignal)(int), void (ToolsThread::*videosSignal)(int),
    const std::function<void(const QString &, const QString &)> &handle)
{
    for (const QString &folder : Constants::plVideoFolders) {
        emit(this->*(folder == Constants::plMusicFolder ? musicSignal : videosSignal))(type);

        const QString path = Constants::tempPath + folder;
        const QStringList names = listPlaylistFolder(path);
        const int count = names.size();
        for (int i = 0; i < count; ++i) {
            handle(path, names.at(i));
            emit signalCopyingProcessValue(float(double(i + 1) / double(count)));
        }
    }
}

// Rewrites the playlist at path through "<path>.new"; on any failure the playlist stays as
// it was and false is returned.
bool ToolsThread::rewritePlaylist(const QString &path, const QString &applicationDirectory)
{
    reader.setFileName(path);
    if (!reader.open(QIODevice::ReadOnly | lineMode))
        return false;
    const QString newPath = path + QStringLiteral(".new");
    if (!Platform::createNewFile(writer, newPath)) {
        reader.close();
        return false;
    }
    if (lineMode.testFlag(QIODevice::Text))
        writer.setTextModeEnabled(true);

    const bool mapBackslashes = Platform::mapsPlaylistBackslashes();
    QString prefix;
    appendCleaned(prefix, applicationDirectory.constBegin(), applicationDirectory.constEnd(),
                  false);
    // An entry must name a file of the library once "." and ".." are resolved; cleanPath
    // writes "/" on every platform.
    const QString library = QDir::cleanPath(prefix + QLatin1Char('/') + Constants::mediaPath)
        + QLatin1Char('/');
    const Qt::CaseSensitivity nameCase = Platform::fileNameCase();

    bool ok = true;
    const auto put = [this, &ok](const char *bytes, qint64 size) {
        if (ok && size > 0)
            ok = writer.write(bytes, size) == size;
    };
    QByteArray line;
    QString entry;
    // An "#EXTINF" title and the lines after it, held until its entry decides their fate.
    QByteArray group;
    while (ok && !reader.atEnd()) {
        const qint64 length = readWholeLine(reader, line);
        if (length < 0)
            break;
        const char *data = line.constData();
        if (data[0] == '#') {
            if (!group.isEmpty() || startsWith(data, length, "#EXTINF"))
                group.append(data, int(length));
            else
                put(data, length);
            continue;
        }
        if (!std::memchr(data, ':', size_t(length))) {
            if (!group.isEmpty() && isBlank(data, length)) {
                group.append(data, int(length));
                continue;
            }
            put(group.constData(), group.size());
            group.truncate(0);
            put(data, length);
            continue;
        }

        const char *nul = static_cast<const char *>(std::memchr(data, '\0', size_t(length)));
        const QString text = QString::fromUtf8(data, nul ? int(nul - data) : int(length));
        entry.truncate(0);
        entry.append(prefix);
        if (text.size() > placeholderLength)
            appendCleaned(entry, text.constData() + placeholderLength,
                          text.constData() + text.size(), mapBackslashes);

        const QByteArray encoded = entry.toUtf8();
        if (QDir::cleanPath(entry).startsWith(library, nameCase)
            && Platform::isRegularFile(entry, encoded)) {
            put(group.constData(), group.size());
            put(encoded.constData(), encoded.size());
            const char *terminator = lineTerminator(data, length);
            put(terminator, qint64(std::strlen(terminator)));
        }
        group.truncate(0);
    }
    put(group.constData(), group.size());

    ok = ok && reader.error() == QFileDevice::NoError && writer.flush();
    writer.close();
    ok = ok && writer.error() == QFileDevice::NoError;
    reader.close();
    ok = ok && Platform::replaceFile(newPath, path);
    if (!ok)
        QFile::remove(newPath);
    return ok;
}

QString applicationDirectory()
{
    return QDir::toNativeSeparators(QDir::currentPath());
}

QStringList listPlaylistFolder(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                                  QDir::Size | QDir::Reversed);
}

// Writes the copy beside target under a name the player does not list, then renames it
// over target, so a failed copy leaves the player's old playlist in place. Not QFile::copy:
// it flushes every copy to the disk, where one syncFolder after all of them is enough.
bool copyReplacing(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QString part = target + QStringLiteral(".part");
    QFile out;
    if (!Platform::createNewFile(out, part))
        return false;
    char buffer[64 * 1024];
    qint64 length = 0;
    bool ok = true;
    while (ok && (length = in.read(buffer, sizeof buffer)) > 0)
        ok = out.write(buffer, length) == length;
    ok = ok && length == 0 && out.flush();
    out.close();
    ok = ok && out.error() == QFileDevice::NoError && Platform::replaceFile(part, target);
    if (!ok)
        QFile::remove(part);
    return ok;
}
