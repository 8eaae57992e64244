#include "platform.h"

#include "constants.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <iterator>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Platform {

Command pingCommand(const QString &host)
{
#ifdef Q_OS_WIN
    return { QStringLiteral("ping"), { QStringLiteral("-n"), QStringLiteral("1"), host } };
#else
    return { QStringLiteral("ping"),
             { QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("3"),
               host } };
#endif
}

QString executableDirectory()
{
#ifdef Q_OS_WIN
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QFileInfo(QString::fromWCharArray(buffer, int(length))).canonicalPath();
#else
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
#endif
}

static QString maintenanceTool()
{
#ifdef Q_OS_WIN
    return Constants::baseDir + QStringLiteral("/MaintenanceTool.exe");
#else
    return Constants::baseDir + QStringLiteral("/maintenancetool");
#endif
}

QString maintenanceToolCheckUpdates()
{
    return maintenanceTool() + QStringLiteral(" --checkupdates");
}

QString maintenanceToolUpdater()
{
    return maintenanceTool() + QStringLiteral(" --updater --script=scriptUpdater.js");
}

bool openPrivateFile(QFile &file, const QString &path)
{
    file.setFileName(path);
#ifdef Q_OS_WIN
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
#else
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return file.open(QIODevice::WriteOnly | QIODevice::Append); // sets the error text
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
#endif
}

Command playerLaunchCommand()
{
#ifdef Q_OS_WIN
    return { QStringLiteral("Powershell"),
             { QStringLiteral("-Command"), QStringLiteral("Start-Process"), Constants::playerPath,
               QStringLiteral("-Wait"), QStringLiteral("-Verb"), QStringLiteral("RunAs") } };
#else
    return { QStringLiteral("./smplayer/smplayer"), {} };
#endif
}

} // namespace Platform
