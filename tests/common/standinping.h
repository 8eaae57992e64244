#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in for the system's ping, put first on PATH for as long as the object lives
// (the previous PATH comes back afterwards). Each run records its arguments and pid. On
// Windows, where the probe runs System32's ping, it is a program (ping.exe) that the code
// under test is given as AppConfig::probeProgram.
class StandInPing
{
public:
    enum Behaviour {
        Online, // exits 0
        Offline, // exits 1
        Hang, // never ends on its own
        Missing, // no ping can be found on PATH at all
    };

    explicit StandInPing(Behaviour behaviour = Online);
    ~StandInPing();
    StandInPing(const StandInPing &) = delete;
    StandInPing &operator=(const StandInPing &) = delete;

    bool isValid() const { return valid; }
    void setBehaviour(Behaviour behaviour);

    int runCount() const;
    QStringList lastArguments() const;
    qint64 lastPid() const; // the pid of the last run, which a hanging run keeps
    QString directory() const { return folder.path(); }
    // The stand-in's path, for AppConfig::probeProgram.
    QString program() const;
    // Whether the run of pid is still running.
    static bool isRunning(qint64 pid);

private:
    QString logPath() const;

    QTemporaryDir folder;
    QByteArray savedPath;
    bool valid = false;
};
