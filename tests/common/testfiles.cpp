#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

bool writeFile(const QString &path, const QByteArray &content)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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
    QDir::setCurrent(previous);
}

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
    if (applied || getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    savedLimit = qint64(limit.rlim_cur);
    savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    applied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!applied)
        std::signal(SIGXFSZ, savedHandler);
#else
    Q_UNUSED(bytes)
#endif
}
