#include "standinping.h"

#include "standinscript.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>

StandInPing::StandInPing(Behaviour behaviour) : savedPath(qgetenv("PATH"))
{
    valid = folder.isValid();
    if (valid)
        setBehaviour(behaviour);
}

StandInPing::~StandInPing()
{
    qputenv("PATH", savedPath);
}

void StandInPing::setBehaviour(Behaviour behaviour)
{
    const QString script = folder.filePath(QStringLiteral("ping"));
    QFile::remove(script);
    if (behaviour == Missing) {
        qputenv("PATH", QFile::encodeName(folder.path()));
        return;
    }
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

QString StandInPing::logPath() const
{
    return folder.filePath(QStringLiteral("runs.log"));
}

static QList<QByteArray> runLines(const QString &path)
{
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
    QStringList words = QString::fromLocal8Bit(lines.last()).split(QLatin1Char(' '));
    words.removeFirst();
    return words;
}

qint64 StandInPing::lastPid() const
{
    const QList<QByteArray> lines = runLines(logPath());
    return lines.isEmpty() ? 0 : lines.last().split(' ').value(0).toLongLong();
}
