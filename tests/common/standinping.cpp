#include "standinping.h"

#include "standin.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

QString StandInPing::program() const
{
    return folder.filePath(QStringLiteral("ping") + StandIn::programSuffix());
}

bool StandInPing::isRunning(qint64 pid)
{
    return StandIn::isRunning(pid);
}

void StandInPing::setBehaviour(Behaviour behaviour)
{
    const QString stub = program();
    const QByteArray separator = QFile::encodeName(QString(QDir::listSeparator()));
    if (behaviour == Missing) {
        QFile::remove(stub);
#ifndef Q_OS_WIN
        // Windows finds the DLLs of programs started later through PATH.
        qputenv("PATH", QFile::encodeName(folder.path()));
#endif
        return;
    }
    qputenv("PATH",
            QFile::encodeName(QDir::toNativeSeparators(folder.path())) + separator + savedPath);
    // The stand-in itself waits in a hang, so ending the pid it recorded ends the run.
    StandIn steps;
    steps.recordRun(logPath());
    switch (behaviour) {
    case Online:
        steps.exit(0);
        break;
    case Offline:
        steps.exit(1);
        break;
    case Hang:
        steps.sleep(300000);
        break;
    case Missing:
        break;
    }
    // A program that is there is kept: on Windows a run that still hangs holds it open.
    valid = QFileInfo::exists(stub) ? steps.setSteps(stub) : steps.install(stub);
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
