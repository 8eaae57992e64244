#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <vector>

class QFile;

// The outside programs differ between Windows, where users run the program, and Linux,
// where it is built and tested. Everything platform-specific about them is here.
namespace Platform {

struct Command {
    QString program;
    QStringList arguments;
};

// One echo request to host; exit code 0 means online. On Windows the program is named
// with its System32 folder.
Command pingCommand(const QString &host);

// Folder of the running executable, symbolic links resolved; usable before any
// application object exists.
QString executableDirectory();

// Single command lines (program and arguments split by QProcess::splitCommand).
QString maintenanceToolCheckUpdates();
QString maintenanceToolUpdater();

enum class Access {
    Shared, // the usual permissions
    Private, // readable and writable by its owner only, from the moment it exists
};

// Opens a new file at path for writing, never through a symbolic link (or other reparse
// point) planted there: whatever file or link stands at path is removed, then the file is
// created exclusively. Folders on the way may be links. The open file has no fileName():
// callers keep path themselves.
bool createNewFile(QFile &file, const QString &path, Access access = Access::Shared);

// Opens the existing regular file at path for writing, never through a symbolic link (or
// other reparse point) standing there: a link makes it fail. Like createNewFile, the open
// file has no fileName().
bool openExistingFile(QFile &file, const QString &path);

// Opens the regular file at path for appending, created when missing, never through a
// symbolic link (or other reparse point) and never waiting on a FIFO or device standing
// there: those make it fail. Like createNewFile, the open file has no fileName().
bool openForAppend(QFile &file, const QString &path);

enum class FlushResult {
    Done,
    NoSpace, // the file system is full (or the user's quota)
    Failed,
};

// Flushes the data written through handle (an open QFile's handle()) to the disk, with
// what reading it back needs (its length) but not its times. Safe while another thread
// writes through the same handle.
FlushResult syncFileData(int handle);

// Whether syncFilesData gets by with one flush of each file system for all its files
// (Linux). Elsewhere it flushes them one after the other, and flushing several files from
// several threads does better.
#ifdef Q_OS_LINUX
constexpr bool sharesFileFlushes = true;
#else
constexpr bool sharesFileFlushes = false;
#endif

// Flushes the data written through each of handles as syncFileData does; results[i] is
// the outcome for handles[i].
std::vector<FlushResult> syncFilesData(const std::vector<int> &handles);

// Starts writing length bytes of handle's file from offset to the disk without waiting for
// them, so that a later flush finds little left to do. Nothing where the platform has no
// such call.
void startWriteBack(int handle, qint64 offset, qint64 length);

// Offsets and lengths of writes around the page cache are multiples of this.
constexpr int directAlignment = 4096;

// Makes the writes through handle go around the page cache (true) or through it again
// (false). False where the platform or the file system cannot switch an open file, which
// then stays as it was.
bool setDirectWrites(int handle, bool direct);

// Writes size bytes from data at offset; the handle's position afterwards is unspecified.
// Around the page cache, data, offset and size must be multiples of directAlignment.
FlushResult writeAt(int handle, const char *data, qint64 size, qint64 offset);

// Bytes an unprivileged user may still write in folder's file system; -1 when unknown.
// One system call, where QStorageInfo reads the whole mount table.
qint64 freeBytes(const QString &folder);

// Renames source to target only when nothing stands at target, then flushes the folder's
// entry to the disk unless syncEntry is false (several renames into one folder then share
// one syncFolderEntries). False, source untouched, when target exists or the rename fails.
bool renameIfAbsent(const QString &source, const QString &target, bool syncEntry = true);

// Flushes folder's entries (the names renamed into it) to the disk, not its files' data.
bool syncFolderEntries(const QString &folder);

// Durable replace: flushes file (created at path) to the disk, closes it and renames it
// over target, so that target holds either its old content or all of the new, even after
// a power cut. On failure the file at path is removed.
bool commitFile(QFile &file, const QString &path, const QString &target);

// Renames source over target in one step, replacing what is there (a link itself, not
// what it points to). Not flushed to disk: see syncFolder.
bool replaceFile(const QString &source, const QString &target);

// Removes path and everything below it without following a link (or junction, or other
// reparse point): a link at path is removed itself, one met below it too, and so is a link
// at a folder on the way to a relative path, which leaves nothing at path. True when nothing
// stands at path afterwards.
bool removeTree(const QString &path);

// Whether a file can be made in folder, made first when missing: a file is created there
// and removed again.
bool folderWritable(const QString &folder);

// Flushes the files written into folder to the disk in one call; false when that fails.
bool syncFolder(const QString &folder);

// True when path names a regular file, links followed, in one file-system query.
// utf8Path, when given, is path in UTF-8: used as the native name where names are UTF-8.
bool isRegularFile(const QString &path, const QByteArray &utf8Path = QByteArray());

// The size of the regular file at path, links followed, in one query; -1 when there is
// none. utf8Path as for isRegularFile.
qint64 regularFileSize(const QString &path, const QByteArray &utf8Path = QByteArray());

// How playlists are opened: in text mode where lines end in CR LF (Windows), so that
// reading folds them into LF and writing restores them; as raw bytes elsewhere, so that
// carried-over lines keep their terminators exactly.
QIODevice::OpenMode playlistOpenMode();

// True where a backslash in a playlist entry is a folder separator to be written as "/";
// false on Windows, where it is the native one.
bool mapsPlaylistBackslashes();

// How file names compare: regardless of case on Windows, as they are elsewhere.
Qt::CaseSensitivity fileNameCase();

// Tells this start of the machine from every other one (Linux); empty where the platform
// offers no such thing.
QByteArray bootId();

// Whether the TLS library fails every handshake whose revocation server cannot be reached
// (Schannel), so that libcurl has to be told to check revocation at best effort.
bool revocationFailsOffline();

// libcurl's shared library as QLibrary looks for it: a name and a major version (-1: none).
struct Library {
    QString name;
    int version;
};
Library curlLibrary();

// The media player launch; its end is reported through QProcess::finished. On Windows
// through PowerShell, named with its System32 folder as ping is.
Command playerLaunchCommand();

enum class PlayerEnd {
    Normal,
    NotStarted, // the launcher could not start the player
    Failed, // the player crashed or ended with an error
};

// What the end of the launch command says about the player.
PlayerEnd playerEnd(int exitCode, bool crashed);

// The media player, relative to the installation folder.
QString playerPath();

// Name of the local socket through which a second start reaches the running copy of the
// installation in folder (an absolute, canonical path).
QString instanceServerName(const QString &folder);

// Removes the shared memory segment named key when its owner crashed without removing it
// and no running process is attached; true when it did. Only where segments outlive their
// owners: elsewhere always false.
bool clearStaleSharedMemory(const QString &key);

// This machine's name as QLockFile writes it into a lock, to tell a lock of this machine
// from one left by another.
QString lockHostName();

enum class Rendering {
    OpenGL, // Qt's default scene graph
    Software, // Qt Quick's own software renderer
};

// How Qt Quick can draw on this machine. On Windows with Qt 5, which draws through the
// system's OpenGL: a machine without a GPU driver (a virtual machine, a Remote Desktop
// session) offers only GDI's OpenGL 1.1, or none, where Qt Quick needs 2.0; then software.
// Elsewhere OpenGL, which Mesa provides in software when there is no GPU (and Qt 6 on
// Windows draws through Direct3D, which has a software device of its own). Needs the
// application object.
Rendering usableRendering();

// Lets another process bring its window to the front (a second start hands over to the
// running copy); nothing to do where any process may.
void allowForegroundWindow();

} // namespace Platform
