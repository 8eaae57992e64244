/*
 * Helpers for tests that touch files and process-wide state: writing and reading whole files, and
 * making symbolic links on each platform. There are also three guards that change shared state
 * when built or applied and restore it when destroyed. Sandbox swaps the working directory,
 * TmpDirSandbox swaps TMPDIR, and FileSizeLimit lowers the soft limit on file size.
 */
#include "testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    // The flush pushes buffered data to the file before returning, so a write that only fails when
    // the data reaches the file, for instance past a FileSizeLimit, shows up as false.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool runningUnderWine()
{
#ifdef Q_OS_WIN
    // Wine's ntdll exports its version; Windows' does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

QString makeSymbolicLink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    if (runningUnderWine())
        return QStringLiteral("Wine 8 makes no symbolic links: CreateSymbolicLinkW answers "
                              "success and makes nothing");
    // Both paths are made absolute and native. A folder target needs the directory flag, and the
    // unprivileged flag lets developer mode make links without administrator rights.
    const std::wstring from
        = QDir::toNativeSeparators(QFileInfo(link).absoluteFilePath()).toStdWString();
    const std::wstring to
        = QDir::toNativeSeparators(QFileInfo(target).absoluteFilePath()).toStdWString();
    const DWORD folder = QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (!CreateSymbolicLinkW(from.c_str(), to.c_str(),
                             folder | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return QStringLiteral("this account may not make symbolic links (developer mode or "
                              "administrator rights needed)");
    return QString();
#else
    return QFile::link(target, link) ? QString() : QStringLiteral("cannot link %1").arg(link);
#endif
}

Sandbox::Sandbox(const QString &workingFolder) : previous(QDir::currentPath())
{
    if (!dir.isValid())
        return;
    const QString working = workingFolder.isEmpty() ? dir.path() : dir.filePath(workingFolder);
    valid = QDir().mkpath(working) && QDir::setCurrent(working);
}

Sandbox::~Sandbox()
{
    // The previous working directory comes back first, so this process no longer holds the folder
    // when it is removed.
    QDir::setCurrent(previous);
    // Windows keeps a folder while a process has it as its working directory, and the
    // console host that Windows gives a program started from the sandbox can outlive it a
    // moment.
    dir.setAutoRemove(false);
    // Automatic removal is off, so this loop is the only removal. It retries every 50 ms for up to
    // five seconds, then gives up and leaves the folder.
    QDeadlineTimer deadline(5000);
    while (!QDir(dir.path()).removeRecursively() && !deadline.hasExpired())
        QThread::msleep(50);
}

// wasSet tells an unset TMPDIR from an empty one, so the destructor can unset it rather than leave
// it empty.
TmpDirSandbox::TmpDirSandbox()
    : previous(qgetenv("TMPDIR")), wasSet(qEnvironmentVariableIsSet("TMPDIR"))
{
    if (dir.isValid())
        qputenv("TMPDIR", QFile::encodeName(dir.path()));
}

TmpDirSandbox::~TmpDirSandbox()
{
    if (wasSet)
        qputenv("TMPDIR", previous);
    else
        qunsetenv("TMPDIR");
}

FileSizeLimit::~FileSizeLimit()
{
#ifdef Q_OS_UNIX
    if (!applied)
        return;
    rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        // Only the soft limit is put back; the hard limit stays as currently read.
        limit.rlim_cur = rlim_t(savedLimit);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, savedHandler);
#endif
}

void FileSizeLimit::apply(qint64 bytes)
{
#ifdef Q_OS_UNIX
    rlimit limit {};
    // A second apply() does nothing, so the saved limit and handler stay those from before the
    // first call.
    if (applied || getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    savedLimit = qint64(limit.rlim_cur);
    // SIGXFSZ is ignored before the limit drops, so an oversized write fails with an error instead
    // of ending the process.
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    applied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    // If the limit cannot be set, the old handler comes back at once, and with applied false the
    // destructor does nothing.
    if (!applied)
        std::signal(SIGXFSZ, savedHandler);
#else
    Q_UNUSED(bytes)
#endif
}
