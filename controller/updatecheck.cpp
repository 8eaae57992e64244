// Installer update check: asks the maintenance tool beside the program for updates and,
// when there are some, starts it as the updater so the program can make way for it.

#include "app/constants.h"
#include "app/platform.h"
#include "controller/maincontroller.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcUpdate, "zalvo.update")

namespace {

// Maintenance tools also print log lines when nothing is new, so only an element named
// exactly "update" counts; an empty <updates/> does not.
bool listsAnUpdate(const QByteArray &output)
{
    static const QRegularExpression updateElement(QStringLiteral("<update[\\s/>]"));
    return updateElement.match(QString::fromUtf8(output)).hasMatch();
}

QProcess *startMaintenanceTool(const QString &commandLine)
{
    QStringList arguments = QProcess::splitCommand(commandLine);
    const QString program = arguments.takeFirst();
    auto *process = new QProcess;
    process->setWorkingDirectory(Constants::baseDir);
    process->start(program, arguments, QIODevice::ReadWrite);
    return process;
}

} // namespace

bool MainController::checkForUpdates()
{
    // Not deleted: a tool still running after the limit is left to run, and destroying
    // its QProcess would kill it.
    QProcess *process = startMaintenanceTool(Platform::maintenanceToolCheckUpdates());
    process->waitForFinished(config.updateCheckTimeoutMs);
    if (process->error() != QProcess::UnknownError) {
        qCDebug(lcUpdate) << "maintenance tool:" << process->errorString();
        return false;
    }
    return listsAnUpdate(process->readAllStandardOutput());
}

bool MainController::launchUpdater()
{
    // Never deleted, so the updater outlives the program.
    QProcess *process = startMaintenanceTool(Platform::maintenanceToolUpdater());
    return process->waitForStarted(config.updateCheckTimeoutMs);
}

bool MainController::runUpdateCheck()
{
    if (!networkManager.isOnline())
        return false;
    if (!checkForUpdates())
        return false;
    return launchUpdater();
}
