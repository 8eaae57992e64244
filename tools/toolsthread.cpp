#include "toolsthread.h"

#include "app/constants.h"

#include <QDir>
#include <QTextCodec>

#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Length of the installation-folder placeholder at the start of every entry.
constexpr int placeholderLength = 12;

#ifdef Q_OS_WIN
const QIODevice::OpenMode lineMode = QIODevice::Text;
#else
// Raw bytes, so that carried-over lines keep their terminators exactly.
const QIODevice::OpenMode lineMode = QIODevice::NotOpen;
#endif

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
#ifndef Q_OS_WIN
    if (length >= 2 && line[length - 2] == '\r' && line[length - 1] == '\n')
        return "\r\n";
#else
    Q_UNUSED(line)
    Q_UNUSED(length)
#endif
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

// True when the file system takes names in UTF-8, so an entry's UTF-8 bytes are its native name.
bool fileNamesAreUtf8()
{
    const QTextCodec *codec = QTextCodec::codecForLocale();
    return codec && codec->mibEnum() == 106;
}

// One file-system query per entry. On Unix this is the access(2) call QFile::exists makes,
// without building a file-system entry each time.
bool mediaExists(const QString &path, const QByteArray &utf8Path, bool utf8Names)
{
#ifdef Q_OS_UNIX
    const QByteArray nativePath = utf8Names ? utf8Path : QFile::encodeName(path);
    return !nativePath.isEmpty() && ::access(nativePath.constData(), F_OK) == 0;
#else
    Q_UNUSED(utf8Path)
    Q_UNUSED(utf8Names)
    return QFile::exists(path);
#endif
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
        emit signalStartCopy(type);
        rewritePlaylistFolders(type);
        copyPlaylistFolders(type);
        emit signalFinishCopy(type);
        break;
    case 3:
        QDir(Constants::tempPath).removeRecursively();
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
                        rewritePlaylist(folder + name, appDir);
                    });
}

void ToolsThread::copyPlaylistFolders(int type)
{
    forEachPlaylist(type, &ToolsThread::signalCopyingPlMusic, &ToolsThread::signalCopyingPlVideos,
                    [](const QString &folder, const QString &name) {
                        copyReplacing(folder + name, Constants::playlistsPath + name);
                    });
}

// Announces each staging folder, hands every playlist in it to handle, reports progress.
void ToolsThread::forEachPlaylist(int type, void (ToolsThread::*musicSignal)(int),
                                  void (ToolsThread::*videosSignal)(int),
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

void ToolsThread::rewritePlaylist(const QString &path, const QString &applicationDirectory)
{
    if (!QFile::exists(path))
        return;
    reader.setFileName(path);
    if (!reader.open(QIODevice::ReadOnly | lineMode))
        return;
    const QString newPath = path + QStringLiteral(".new");
    writer.setFileName(newPath);
    if (!writer.open(QIODevice::WriteOnly | QIODevice::Truncate | lineMode)) {
        reader.close();
        return;
    }

#ifdef Q_OS_WIN
    const bool mapBackslashes = false;
#else
    const bool mapBackslashes = true;
#endif
    QString prefix;
    appendCleaned(prefix, applicationDirectory.constBegin(), applicationDirectory.constEnd(), false);

    const bool utf8Names = fileNamesAreUtf8();
    QByteArray line;
    QString entry;
    while (!reader.atEnd()) {
        const qint64 length = readWholeLine(reader, line);
        if (length < 0)
            break;
        const char *data = line.constData();
        if (!std::memchr(data, ':', size_t(length))) {
            writer.write(data, length);
            continue;
        }

        const char *nul = static_cast<const char *>(std::memchr(data, '\0', size_t(length)));
        const QString text = QString::fromUtf8(data, nul ? int(nul - data) : int(length));
        entry.truncate(0);
        entry.append(prefix);
        if (text.size() > placeholderLength)
            appendCleaned(entry, text.constData() + placeholderLength, text.constData() + text.size(), mapBackslashes);

        const QByteArray encoded = entry.toUtf8();
        if (mediaExists(entry, encoded, utf8Names)) {
            writer.write(encoded);
            writer.write(lineTerminator(data, length));
        }
    }

    writer.close();
    reader.close();
    QFile::remove(path);
    QFile::rename(newPath, path);
}

QString applicationDirectory()
{
    return QDir::toNativeSeparators(QDir::currentPath());
}

QStringList listPlaylistFolder(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Size | QDir::Reversed);
}

void copyReplacing(const QString &source, const QString &target)
{
    if (QFile::exists(target))
        QFile::remove(target);
#ifdef Q_OS_WIN
    QFile::copy(source, target);
#else
    // A plain copy: QFile::copy here writes a temporary file and fdatasync()s it, a disk
    // flush per playlist that costs more than the rest of its preparation.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    char buffer[64 * 1024];
    qint64 length = 0;
    bool ok = true;
    while (ok && (length = in.read(buffer, sizeof buffer)) > 0)
        ok = out.write(buffer, length) == length;
    ok = ok && length == 0 && out.flush();
    out.close();
    if (!ok)
        out.remove(); // a failed copy leaves no playlist rather than part of one
#endif
}
