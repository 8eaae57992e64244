#include "platform.h"

#include "constants.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSharedMemory>
#include <QSysInfo>
#include <QtGui/qtguiglobal.h>

#if defined(Q_OS_WIN) && QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && QT_CONFIG(opengl)
#define ZALVO_PROBE_OPENGL
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#endif

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <string>
#include <windows.h>
#else
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcPlatform, "zalvo.platform")

namespace Platform {

#ifdef Q_OS_WIN
// A program of Windows' own, named with its folder below System32: named alone, Windows
// would look for it in the program's own folder and the working directory (the
// installation, which users can write to) first. name alone when System32 is unknown.
static QString systemProgram(const QString &below, const QString &name)
{
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return length > 0 && length < MAX_PATH
        ? QString::fromWCharArray(system, int(length)) + QLatin1Char('\\') + below
        : name;
}
#endif

Command pingCommand(const QString &host)
{
#ifdef Q_OS_WIN
    return { systemProgram(QStringLiteral("PING.EXE"), QStringLiteral("ping")),
             { QStringLiteral("-n"), QStringLiteral("1"), host } };
#else
    return { QStringLiteral("ping"),
             { QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("3"),
               host } };
#endif
}

QString executableDirectory()
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QFileInfo(QString::fromWCharArray(buffer, int(length))).canonicalPath();
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
#endif
}

static QString maintenanceTool()
{
#ifdef Q_OS_WIN
    return Constants::baseDir + QStringLiteral("/MaintenanceTool.exe");
#else
    return Constants::baseDir + QStringLiteral("/maintenancetool");
#endif
}

QString maintenanceToolCheckUpdates()
{
    return maintenanceTool() + QStringLiteral(" --checkupdates");
}

QString maintenanceToolUpdater()
{
    return maintenanceTool() + QStringLiteral(" --updater --script=scriptUpdater.js");
}

#ifdef Q_OS_WIN
// The name Windows' file calls take for path at any length. They refuse a name of MAX_PATH
// characters or more (a folder's limit is 12 fewer) unless it is absolute and starts with
// \\?\, which also turns off the cleaning of "." and "..": so such a name is made from
// the cleaned absolute path. Shorter names stay as they are.
static std::wstring extendedPath(const QString &path)
{
    QString name = QDir::toNativeSeparators(
        QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    if (name.startsWith(QLatin1String("\\\\"))) // a network share, \\server\share
        name.replace(0, 2, QStringLiteral("\\\\?\\UNC\\"));
    else
        name.prepend(QStringLiteral("\\\\?\\"));
    return name.toStdWString();
}

static std::wstring nativePath(const QString &path)
{
    if (QDir::current().absoluteFilePath(path).size() < MAX_PATH - 12)
        return QDir::toNativeSeparators(path).toStdWString();
    return extendedPath(path);
}
#endif

// Hands an open descriptor to file, which then closes it; closes it itself on failure.
static bool adoptDescriptor(QFile &file, int fd, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    if (file.open(fd, mode, QFileDevice::AutoCloseHandle))
        return true;
#ifdef Q_OS_WIN
    _close(fd);
#else
    ::close(fd);
#endif
    return false;
}

#ifndef Q_OS_WIN
// Hands fd to file when it is a regular file, back in blocking mode (it was opened with
// O_NONBLOCK so that a FIFO planted at its path could not block the open); else closes it.
static bool adoptRegularFile(QFile &file, int fd, QIODevice::OpenMode mode)
{
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    return adoptDescriptor(file, fd, mode);
}
#endif

#ifndef Q_OS_WIN
// Runs flush (fsync or syncfs) on a descriptor of the folder; errno tells why it failed.
static bool flushFolder(const QString &folder, int (*flush)(int))
{
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = flush(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

// A rename is durable once the entry in its folder is on disk.
static void syncEntryOf(const QString &path)
{
    flushFolder(QFileInfo(path).path(), ::fsync);
}
#endif

#ifdef Q_OS_WIN
// The same for a Windows handle, through a C runtime descriptor.
static bool adoptHandle(QFile &file, HANDLE handle, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    const int fd = _open_osfhandle(intptr_t(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return false;
    }
    return adoptDescriptor(file, fd, mode);
}
#endif

bool createNewFile(QFile &file, const QString &path, Access access)
{
    file.close();
    file.setFileName(path);
#ifdef Q_OS_WIN
    Q_UNUSED(access) // the installation folder's permissions apply
    const std::wstring name = nativePath(path);
    // FILE_FLAG_OPEN_REPARSE_POINT removes a planted link itself, never its target.
    HANDLE old = CreateFileW(
        name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (old != INVALID_HANDLE_VALUE)
        CloseHandle(old);
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        qCWarning(lcPlatform) << "cannot create" << path << qt_error_string(int(GetLastError()));
        return false;
    }
    return adoptHandle(file, handle);
#else
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t mode = access == Access::Private ? 0600 : 0644;
    int fd = ::open(name.constData(), flags, mode);
    struct stat status;
    // Usually nothing stands there: only then is the path looked at.
    if (fd < 0 && errno == EEXIST && ::lstat(name.constData(), &status) == 0
        && !S_ISDIR(status.st_mode) && ::unlink(name.constData()) == 0)
        fd = ::open(name.constData(), flags, mode);
    if (fd < 0) {
        qCWarning(lcPlatform) << "cannot create" << path << qt_error_string(errno);
        return false;
    }
    return adoptDescriptor(file, fd);
#endif
}

bool openExistingFile(QFile &file, const QString &path)
{
    file.close();
    file.setFileName(path);
#ifdef Q_OS_WIN
    HANDLE handle = CreateFileW(nativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // With FILE_FLAG_OPEN_REPARSE_POINT a link opens as itself: refuse it.
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes
            & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(handle);
        return false;
    }
    return adoptHandle(file, handle);
#else
    // O_NONBLOCK: a FIFO planted there fails instead of blocking until a reader comes.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    return fd >= 0 && adoptRegularFile(file, fd, QIODevice::WriteOnly);
#endif
}

bool openForAppend(QFile &file, const QString &path)
{
    file.close();
    file.setFileName(path);
#ifdef Q_OS_WIN
    HANDLE handle = CreateFileW(nativePath(path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // A link opens as itself, a device or pipe as what it is: only a disk file will do.
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes
            & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(handle);
        return false;
    }
    // Opened with FILE_APPEND_DATA alone, every write goes to the end.
    return adoptHandle(file, handle, QIODevice::WriteOnly | QIODevice::Append);
#else
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                          0644);
    return fd >= 0 && adoptRegularFile(file, fd, QIODevice::WriteOnly | QIODevice::Append);
#endif
}

#ifdef Q_OS_WIN
static FlushResult flushResultOf(DWORD error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? FlushResult::NoSpace
                                                                       : FlushResult::Failed;
}
#else
static FlushResult flushResultOf(int error)
{
    return error == ENOSPC || error == EDQUOT ? FlushResult::NoSpace : FlushResult::Failed;
}
#endif

FlushResult syncFileData(int handle)
{
#ifdef Q_OS_WIN
    if (FlushFileBuffers(HANDLE(_get_osfhandle(handle))))
        return FlushResult::Done;
    return flushResultOf(GetLastError());
#else
    if (::fdatasync(handle) == 0)
        return FlushResult::Done;
    return flushResultOf(errno);
#endif
}

std::vector<FlushResult> syncFilesData(const std::vector<int> &handles)
{
#ifdef Q_OS_LINUX
    // Each file's data goes to the disk on its own, its errors reported to it alone; then one
    // flush of each file system writes their lengths and empties the disk's cache once, where
    // fdatasync would do that for every file.
    std::vector<FlushResult> results(handles.size(), FlushResult::Done);
    for (const int handle : handles)
        ::sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
    struct FileSystem {
        dev_t device;
        int handle;
    };
    std::vector<FileSystem> fileSystems;
    std::vector<dev_t> devices(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        struct stat status;
        if (::sync_file_range(handles[i], 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                                  | SYNC_FILE_RANGE_WAIT_AFTER)
                != 0
            || ::fstat(handles[i], &status) != 0) {
            results[i] = flushResultOf(errno);
            continue;
        }
        devices[i] = status.st_dev;
        if (std::none_of(fileSystems.begin(), fileSystems.end(),
                         [&](const FileSystem &f) { return f.device == status.st_dev; }))
            fileSystems.push_back({ status.st_dev, handles[i] });
    }
    for (const FileSystem &fileSystem : fileSystems) {
        if (::syncfs(fileSystem.handle) == 0)
            continue;
        const FlushResult failure = flushResultOf(errno);
        for (size_t i = 0; i < handles.size(); ++i) {
            if (results[i] == FlushResult::Done && devices[i] == fileSystem.device)
                results[i] = failure;
        }
    }
    return results;
#else
    std::vector<FlushResult> results;
    results.reserve(handles.size());
    for (const int handle : handles)
        results.push_back(syncFileData(handle));
    return results;
#endif
}

void startWriteBack(int handle, qint64 offset, qint64 length)
{
#ifdef Q_OS_LINUX
    ::sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(handle)
    Q_UNUSED(offset)
    Q_UNUSED(length)
#endif
}

bool setDirectWrites(int handle, bool direct)
{
#ifdef Q_OS_LINUX
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(handle, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
#else
    // Windows sets FILE_FLAG_NO_BUFFERING only when a file is opened.
    Q_UNUSED(handle)
    Q_UNUSED(direct)
    return false;
#endif
}

FlushResult writeAt(int handle, const char *data, qint64 size, qint64 offset)
{
    while (size > 0) {
#ifdef Q_OS_WIN
        OVERLAPPED at = {};
        at.Offset = DWORD(quint64(offset));
        at.OffsetHigh = DWORD(quint64(offset) >> 32);
        DWORD written = 0;
        const DWORD chunk = DWORD(qMin<qint64>(size, 1 << 30));
        if (!WriteFile(HANDLE(_get_osfhandle(handle)), data, chunk, &written, &at))
            return flushResultOf(GetLastError());
#else
        const ssize_t written = ::pwrite(handle, data, size_t(size), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return flushResultOf(errno);
#endif
        if (written == 0)
            return FlushResult::Failed;
        data += written;
        size -= qint64(written);
        offset += qint64(written);
    }
    return FlushResult::Done;
}

qint64 freeBytes(const QString &folder)
{
#ifdef Q_OS_WIN
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(nativePath(folder).c_str(), &available, nullptr, nullptr))
        return -1;
    return qint64(available.QuadPart);
#else
    struct statvfs status;
    if (::statvfs(QFile::encodeName(folder).constData(), &status) != 0)
        return -1;
    return qint64(status.f_bavail) * qint64(status.f_frsize);
#endif
}

bool renameIfAbsent(const QString &source, const QString &target, bool syncEntry)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move fails when target exists.
    Q_UNUSED(syncEntry) // written through
    return MoveFileExW(nativePath(source).c_str(), nativePath(target).c_str(),
                       MOVEFILE_WRITE_THROUGH);
#else
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    bool moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE)
        == 0;
    if (!moved && errno == EINVAL) {
        // A file system without RENAME_NOREPLACE: a hard link fails just as well on a taken name.
        moved = ::link(from.constData(), to.constData()) == 0;
        if (moved)
            ::unlink(from.constData());
    }
    if (!moved)
        return false;
    if (syncEntry)
        syncEntryOf(target);
    return true;
#endif
}

bool syncFolderEntries(const QString &folder)
{
#ifdef Q_OS_WIN
    // Renames there are written through (MOVEFILE_WRITE_THROUGH).
    Q_UNUSED(folder)
    return true;
#else
    return flushFolder(folder, ::fsync);
#endif
}

bool commitFile(QFile &file, const QString &source, const QString &target)
{
    bool ok = file.flush();
#ifdef Q_OS_WIN
    ok = ok && FlushFileBuffers(HANDLE(_get_osfhandle(file.handle())));
#else
    ok = ok && ::fsync(file.handle()) == 0;
#endif
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        QFile::remove(source);
        return false;
    }
#ifdef Q_OS_WIN
    if (!MoveFileExW(nativePath(source).c_str(), nativePath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        QFile::remove(source);
        return false;
    }
    return true;
#else
    if (!replaceFile(source, target)) {
        QFile::remove(source);
        return false;
    }
    syncEntryOf(target);
    return true;
#endif
}

bool replaceFile(const QString &source, const QString &target)
{
#ifdef Q_OS_WIN
    return MoveFileExW(nativePath(source).c_str(), nativePath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING);
#else
    return ::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData())
        == 0;
#endif
}

#ifdef Q_OS_WIN
static bool isGone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes name and what is below it. A reparse point (a symbolic link, a junction) is
// removed itself: its attributes, as found in its folder, are its own, never its target's.
static bool removeEntry(const std::wstring &name, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(name.c_str()) != FALSE
                                                       : DeleteFileW(name.c_str()) != FALSE;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        const DWORD writable = attributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
        SetFileAttributesW(name.c_str(), writable ? writable : FILE_ATTRIBUTE_NORMAL);
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return DeleteFileW(name.c_str()) != FALSE || isGone(GetLastError());
    bool ok = true;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileExW((name + L"\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring child(found.cFileName);
            if (child != L"." && child != L"..")
                ok = removeEntry(name + L'\\' + child, found.dwFileAttributes) && ok;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return RemoveDirectoryW(name.c_str()) != FALSE && ok;
}
#else
// Empties the folder open as fd, which it closes. A folder is opened with O_NOFOLLOW, so a
// link fails to open as one and is unlinked as itself, even if it replaced a folder meanwhile.
static bool removeContents(int fd)
{
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = ::readdir(folder)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0)
            ok = removeContents(child) && ::unlinkat(fd, name, AT_REMOVEDIR) == 0 && ok;
        else
            ok = (::unlinkat(fd, name, 0) == 0 || errno == ENOENT) && ok;
    }
    ::closedir(folder);
    return ok;
}
#endif

bool removeTree(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // On a relative path every folder on the way is looked at; on an absolute one only the
    // last name, as the folders above the installation are not the program's.
    const bool relative = QDir::isRelativePath(clean);
    const QStringList parts = relative ? clean.split(QLatin1Char('/'))
                                       : QStringList { QFileInfo(clean).fileName() };
#ifdef Q_OS_WIN
    // Extended names throughout: the files below may have names of any length.
    std::wstring name = extendedPath(relative ? QDir::currentPath() : QFileInfo(clean).path());
    for (int i = 0; i < parts.size(); ++i) {
        if (name.back() != L'\\')
            name += L'\\';
        name += parts.at(i).toStdWString();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return isGone(GetLastError());
        // A link or a file on the way: what it stands for is not the program's to empty.
        if (i == parts.size() - 1 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return removeEntry(name, attributes);
    }
    return true;
#else
    int folder = relative ? AT_FDCWD
                          : ::open(QFile::encodeName(QFileInfo(clean).path()).constData(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1)
        return errno == ENOENT;
    bool ok = true;
    for (int i = 0; i < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        const int next = ::openat(folder, name.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // A link or a file, at path or on the way to it, goes itself.
            ok = errno == ENOENT || ::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT;
            break;
        }
        if (i == parts.size() - 1) {
            ok = removeContents(next) && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0;
            break;
        }
        if (folder != AT_FDCWD)
            ::close(folder);
        folder = next;
    }
    if (folder != AT_FDCWD)
        ::close(folder);
    return ok;
#endif
}

bool folderWritable(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    // One name: one copy runs per installation, and a probe left by a kill is replaced.
    const QString probe = folder + QStringLiteral("/.zalvo-write-check");
    QFile file;
    if (!createNewFile(file, probe))
        return false;
    file.close();
    return QFile::remove(probe);
}

bool syncFolder(const QString &folder)
{
#ifdef Q_OS_WIN
    // Flushing a whole volume needs administrator rights; there is no lesser equivalent.
    Q_UNUSED(folder)
    return true;
#else
    const bool ok = flushFolder(folder, ::syncfs);
    if (!ok)
        qCWarning(lcPlatform) << "cannot flush" << folder << qt_error_string(errno);
    return ok;
#endif
}

#ifndef Q_OS_WIN
// Whether QFile::encodeName produces UTF-8 (always on Qt 6; the locale's on Qt 5).
static bool fileNamesAreUtf8()
{
    static const bool utf8 = QFile::encodeName(QStringLiteral("\u00e9")) == QByteArray("\xc3\xa9");
    return utf8;
}
#endif

bool isRegularFile(const QString &path, const QByteArray &utf8Path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(utf8Path)
    return QFileInfo(path).isFile();
#else
    const QByteArray name = !utf8Path.isEmpty() && fileNamesAreUtf8() ? utf8Path
                                                                      : QFile::encodeName(path);
    struct stat status;
    return !name.isEmpty() && ::stat(name.constData(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

qint64 regularFileSize(const QString &path, const QByteArray &utf8Path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(utf8Path)
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
#else
    const QByteArray name = !utf8Path.isEmpty() && fileNamesAreUtf8() ? utf8Path
                                                                      : QFile::encodeName(path);
    struct stat status;
    if (name.isEmpty() || ::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return qint64(status.st_size);
#endif
}

QIODevice::OpenMode playlistOpenMode()
{
#ifdef Q_OS_WIN
    return QIODevice::Text;
#else
    return QIODevice::NotOpen;
#endif
}

bool mapsPlaylistBackslashes()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

Qt::CaseSensitivity fileNameCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

Command playerLaunchCommand()
{
#ifdef Q_OS_WIN
    return { systemProgram(QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe"),
                           QStringLiteral("Powershell")),
             { QStringLiteral("-Command"), QStringLiteral("Start-Process"), playerPath(),
               QStringLiteral("-Wait"), QStringLiteral("-Verb"), QStringLiteral("RunAs") } };
#else
    return { playerPath(), {} };
#endif
}

PlayerEnd playerEnd(int exitCode, bool crashed)
{
#ifdef Q_OS_WIN
    // PowerShell waits for the player and ends with 0; a non-zero end means Start-Process
    // itself failed (a broken program, elevation refused), so the player never ran.
    if (crashed || exitCode != 0)
        return PlayerEnd::NotStarted;
    return PlayerEnd::Normal;
#else
    if (crashed || exitCode != 0)
        return PlayerEnd::Failed;
    return PlayerEnd::Normal;
#endif
}

QByteArray bootId()
{
#ifdef Q_OS_LINUX
    static const QByteArray id = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? file.read(64).trimmed() : QByteArray();
    }();
    return id;
#else
    return QByteArray();
#endif
}

bool revocationFailsOffline()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

Library curlLibrary()
{
#ifdef Q_OS_WIN
    return { QStringLiteral("libcurl"), -1 };
#else
    return { QStringLiteral("curl"), 4 };
#endif
}

QString playerPath()
{
#ifdef Q_OS_WIN
    return QStringLiteral("./smplayer/smplayer.exe");
#else
    return QStringLiteral("./smplayer/smplayer");
#endif
}

QString instanceServerName(const QString &folder)
{
#ifdef Q_OS_WIN
    // A pipe name, the same for every spelling of the folder.
    return QStringLiteral("zalvo-")
        + QString::fromLatin1(
               QCryptographicHash::hash(folder.toLower().toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(24));
#else
    // In the installation itself, so that every user and TMPDIR finds the same socket;
    // in the temporary folder when the path is too long for a socket address.
    const QString inside = folder + QStringLiteral("/data/zalvo.socket");
    if (inside.toUtf8().size() < 100)
        return inside;
    return QDir::tempPath() + QStringLiteral("/zalvo-")
        + QString::fromLatin1(QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256)
                                  .toHex()
                                  .left(24));
#endif
}

bool clearStaleSharedMemory(const QString &key)
{
#ifdef Q_OS_WIN
    // The system removes a segment with its last handle.
    Q_UNUSED(key)
    return false;
#else
    // Attaching and detaching removes the segment when nobody else is attached.
    QSharedMemory stale(key);
    return stale.attach() && stale.detach();
#endif
}

QString lockHostName()
{
#ifdef Q_OS_WIN
    // QLockFile avoids QSysInfo there, which may resolve the name on the network.
    return qEnvironmentVariable("COMPUTERNAME");
#else
    return QSysInfo::machineHostName();
#endif
}

Rendering usableRendering()
{
#ifdef ZALVO_PROBE_OPENGL
    QOpenGLContext context;
    if (!context.create()) {
        qCInfo(lcPlatform) << "no OpenGL context can be made";
        return Rendering::Software;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface)) {
        qCInfo(lcPlatform) << "an OpenGL context cannot be made current";
        return Rendering::Software;
    }
    // "major.minor[.release][ vendor's words]", as the driver says it, whatever format
    // was asked for.
    const auto answer = context.functions()->glGetString(GL_VERSION);
    const QByteArray version = answer ? QByteArray(reinterpret_cast<const char *>(answer))
                                      : QByteArray();
    context.doneCurrent();
    const int major = version.left(version.indexOf('.')).toInt();
    qCInfo(lcPlatform) << "OpenGL" << version;
    return major < 2 ? Rendering::Software : Rendering::OpenGL;
#else
    return Rendering::OpenGL;
#endif
}

void allowForegroundWindow()
{
#ifdef Q_OS_WIN
    AllowSetForegroundWindow(ASFW_ANY);
#endif
}

} // namespace Platform
