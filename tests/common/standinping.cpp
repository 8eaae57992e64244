/*
 * StandInPing creates a temporary folder holding a ping that logs each run to runs.log and then
 * acts on its behaviour. On Windows that ping is a copied program steered by behaviour.txt.
 * Elsewhere it is a shell script, and setBehaviour() puts the folder on PATH. The destructor
 * restores the PATH saved at construction. runCount(), lastArguments() and lastPid() read back
 * runs.log.
 */
#include "standinping.h"

#include "standinscript.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// PATH is captured before any change so it can be restored.
StandInPing::StandInPing(Behaviour behaviour) : savedPath(qgetenv("PATH"))
{
    // If the folder could not be created, no ping is written and isValid() stays false.
    valid = folder.isValid();
    if (valid)
        setBehaviour(behaviour);
}

StandInPing::~StandInPing()
{
    qputenv("PATH", savedPath);
}

QString StandInPing::program() const
{
#ifdef Q_OS_WIN
    return folder.filePath(QStringLiteral("ping.exe"));
#else
    return folder.filePath(QStringLiteral("ping"));
#endif
}

bool StandInPing::isRunning(qint64 pid)
{
#ifdef Q_OS_WIN
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    // A pid counts as running while /proc has an entry for it.
    return QFileInfo::exists(QStringLiteral("/proc/") + QString::number(pid));
#endif
}

#ifdef Q_OS_WIN
void StandInPing::setBehaviour(Behaviour behaviour)
{
    // Only the program is removed; behaviour.txt stays.
    if (behaviour == Missing) {
        QFile::remove(program());
        return;
    }
    const QByteArray word = behaviour == Online ? "online" : behaviour == Hang ? "hang" : "offline";
    // The program is copied only once; later calls just rewrite behaviour.txt, which it reads on
    // every start.
    valid = writeFile(folder.filePath(QStringLiteral("behaviour.txt")), word)
        && (QFileInfo::exists(program())
            || QFile::copy(QStringLiteral(ZALVO_STANDIN_PING), program()));
}
#else
void StandInPing::setBehaviour(Behaviour behaviour)
{
    const QString script = program();
    QFile::remove(script);
    if (behaviour == Missing) {
        // PATH becomes the folder alone, which now holds no ping.
        qputenv("PATH", QFile::encodeName(folder.path()));
        return;
    }
    // The folder is prepended to the saved PATH, not the current one, so repeated calls do not
    // stack entries.
    qputenv("PATH", QFile::encodeName(folder.path()) + ':' + savedPath);

    // Each run appends "pid arguments..." as one line; exec keeps the pid for a hang,
    // so a kill reaches the process that waits.
    QByteArray body = "echo \"$$ $*\" >> '" + QFile::encodeName(logPath()) + "'\n";
    switch (behaviour) {
    case Online:
        body += "exit 0\n";
        break;
    case Offline:
        body += "exit 1\n";
        break;
    case Hang:
        body += "exec sleep 300\n";
        break;
    case Missing:
        break;
    }
    valid = writeStandInScript(script, body);
}

#endif

QString StandInPing::logPath() const
{
    return folder.filePath(QStringLiteral("runs.log"));
}

static QList<QByteArray> runLines(const QString &path)
{
    // A trailing newline leaves an empty last element; removeAll drops it along with any blank
    // lines, so "101 a b\n" gives one line.
    QList<QByteArray> lines = readFile(path).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

int StandInPing::runCount() const
{
    return runLines(logPath()).size();
}

QStringList StandInPing::lastArguments() const
{
    const QList<QByteArray> lines = runLines(logPath());
    if (lines.isEmpty())
        return {};
    // Drops the leading pid, so "101 a b" gives ["a", "b"].
    QStringList words = QString::fromLocal8Bit(lines.last()).split(QLatin1Char(' '));
    words.removeFirst();
    return words;
}

qint64 StandInPing::lastPid() const
{
    const QList<QByteArray> lines = runLines(logPath());
    // No runs, or an unreadable first word, gives 0.
    return lines.isEmpty() ? 0 : lines.last().split(' ').value(0).toLongLong();
}
