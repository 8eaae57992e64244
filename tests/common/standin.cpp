/*
 * StandIn builds the text of steps line by line and install() copies the compiled program to a
 * path, writing the steps beside it in a .standin file that the program reads on each start.
 * when() must come before the step it guards. The static helpers check and end a process by pid on
 * Windows and POSIX, for tools left running.
 */
#include "standin.h"

#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

StandIn &StandIn::add(const QByteArray &step, const QByteArray &value)
{
    // A condition guards exactly one step, then is cleared. For example,
    // when("--updater").recordDirectory("tool.log") yields "?--updater directory <absolute
    // path>\n".
    if (!condition.isEmpty())
        steps += '?' + condition + ' ';
    condition.clear();
    steps += step;
    // Steps without a value, such as crash, become just "crash\n".
    if (!value.isEmpty())
        steps += ' ' + value;
    steps += '\n';
    return *this;
}

StandIn &StandIn::when(const QString &argument)
{
    condition = argument.toUtf8();
    return *this;
}

static QByteArray fileValue(const QString &file)
{
    // The path is made absolute when the step is added, so a relative name resolves against the
    // test's current directory, not the tool's.
    return QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()).toUtf8();
}

StandIn &StandIn::recordArguments(const QString &file)
{
    return add("arguments", fileValue(file));
}

StandIn &StandIn::recordPid(const QString &file)
{
    return add("pid", fileValue(file));
}

StandIn &StandIn::recordRun(const QString &file)
{
    return add("run", fileValue(file));
}

StandIn &StandIn::recordParent(const QString &file)
{
    return add("parent", fileValue(file));
}

StandIn &StandIn::recordDirectory(const QString &file)
{
    return add("directory", fileValue(file));
}

StandIn &StandIn::print(const QByteArray &line)
{
    return add("print", line);
}

StandIn &StandIn::sleep(int milliseconds)
{
    return add("sleep", QByteArray::number(milliseconds));
}

StandIn &StandIn::waitFor(const QString &file)
{
    return add("wait", fileValue(file));
}

StandIn &StandIn::exit(int code)
{
    return add("exit", QByteArray::number(code));
}

StandIn &StandIn::crash()
{
    return add("crash");
}

StandIn &StandIn::startProcess()
{
    return add("start-process");
}

static QString descriptionPath(const QString &program)
{
    const QFileInfo info(program);
    // completeBaseName drops only the last suffix, so "tool.exe" and "tool" both map to
    // "tool.standin", matching how the program cuts its own name at the last dot.
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".standin");
}

bool StandIn::setSteps(const QString &path) const
{
    // Rewriting this file alone is enough to change the steps of an installed copy.
    return writeFile(descriptionPath(path), steps);
}

bool StandIn::install(const QString &path) const
{
    // Stand-ins differ only in their steps. One still running cannot be replaced on
    // Windows; being the same program, it is kept.
    const QString program = QStringLiteral(ZALVO_STANDIN_PROGRAM);
    // The existing copy is kept only if removing it failed, it still exists, and its bytes equal
    // the compiled program. Otherwise, QFile::copy refuses an existing target, so a different
    // undeletable file makes install() fail.
    const bool kept = !QFile::remove(path) && QFileInfo::exists(path)
        && readFile(path) == readFile(program);
    // Parent folders are created, and the copy is made executable for its owner.
    return (kept
            || (QDir().mkpath(QFileInfo(path).path()) && QFile::copy(program, path)
                && QFile::setPermissions(path,
                                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)))
        && setSteps(path);
}

QString StandIn::programSuffix()
{
#ifdef Q_OS_WIN
    return QStringLiteral(".exe");
#else
    return QString();
#endif
}

bool StandIn::isRunning(qint64 pid)
{
#ifdef Q_OS_WIN
    // SYNCHRONIZE access is enough to wait on the process; if the process cannot be opened, it
    // counts as not running.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // Signal 0 only checks existence, and EPERM means the process exists under another user. The
    // pid > 0 guard keeps 0 and negative values from addressing process groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#endif
}

bool StandIn::end(qint64 pid)
{
#ifdef Q_OS_WIN
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    // Ends with code 1 and waits up to 10000 ms for the process to be gone.
    const bool ended = TerminateProcess(process, 1)
        && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    // True once SIGKILL is sent, not once the process has exited.
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
#endif
}
