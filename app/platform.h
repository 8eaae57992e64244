#pragma once

#include <QString>
#include <QStringList>

// The outside programs differ between Windows, where users run the program, and Linux,
// where it is built and tested. Everything platform-specific about them is here.
namespace Platform {

struct Command {
    QString program;
    QStringList arguments;
};

// One echo request to host; exit code 0 means online.
Command pingCommand(const QString &host);

// Folder of the running executable, symbolic links resolved; usable before any
// application object exists.
QString executableDirectory();

// Single command lines (program and arguments split by QProcess::splitCommand).
QString maintenanceToolCheckUpdates();
QString maintenanceToolUpdater();

// The media player launch; its end is reported through QProcess::finished.
Command playerLaunchCommand();

} // namespace Platform
