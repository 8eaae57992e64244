#pragma once

#include <QByteArray>
#include <QString>

// Steps for the compiled stand-in of an outside program (standinprogram.cpp), which runs on
// Linux and on Windows alike: each call adds one, run in order when the stand-in starts.
class StandIn
{
public:
    // The next step runs only when the stand-in's first argument is argument.
    StandIn &when(const QString &argument);
    StandIn &recordArguments(const QString &file); // one line, the arguments separated by spaces
    StandIn &recordPid(const QString &file);
    StandIn &recordRun(const QString &file); // one line, its pid and arguments
    StandIn &recordParent(const QString &file); // the pid of the program that started it
    StandIn &recordDirectory(const QString &file); // its working directory
    StandIn &print(const QByteArray &line); // to standard output
    StandIn &sleep(int milliseconds);
    StandIn &waitFor(const QString &file); // until it exists
    StandIn &exit(int code);
    StandIn &crash();
    // PowerShell's Start-Process: starts the program named after "Start-Process" and waits for
    // it when "-Wait" is given, then ends with 0; with 1 when it cannot be started.
    StandIn &startProcess();

    // Puts the stand-in at path (a program name, ".exe" included on Windows) with these steps,
    // replacing what was there.
    bool install(const QString &path) const;

    // The same, without the steps: one installed at path earlier gets these.
    bool setSteps(const QString &path) const;

    // How program names end on this platform: ".exe" on Windows, nothing elsewhere.
    static QString programSuffix();

    // Whether the process pid still runs, and ending it, for a stand-in left running by the
    // code under test, known by the pid it recorded.
    static bool isRunning(qint64 pid);
    static bool end(qint64 pid);

private:
    StandIn &add(const QByteArray &step, const QByteArray &value = QByteArray());

    QByteArray steps;
    QByteArray condition;
};
