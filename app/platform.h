#pragma once

#include <QString>
#include <QStringList>

class QFile;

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

// Opens path for appending, creating it readable and writable by its owner only where
// the platform has such permissions (from the moment it exists, never widened).
bool openPrivateFile(QFile &file, const QString &path);

// The media player launch; its end is reported through QProcess::finished.
Command playerLaunchCommand();

} // namespace Platform
