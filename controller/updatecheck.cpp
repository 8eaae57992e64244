// Installer update check: asks the maintenance tool beside the program for updates and,
// when there are some, starts it as the updater so the program can make way for it.

#include "app/constants.h"
#include "app/platform.h"
#include "controller/maincontroller.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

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

// Whether the maintenance tool lists an update within timeoutMs.
bool checkForUpdatesWithin(int timeoutMs)
{
    QProcess *process = startMaintenanceTool(Platform::maintenanceToolCheckUpdates());
    if (!process->waitForFinished(timeoutMs) && process->state() != QProcess::NotRunning) {
        // Left to run: destroying its QProcess would kill it. It goes once the tool ends.
        qCDebug(lcUpdate) << "maintenance tool:" << process->errorString();
        QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                         process, &QObject::deleteLater);
        return false;
    }
    const std::unique_ptr<QProcess> finished(process);
    if (process->error() != QProcess::UnknownError) {
        qCDebug(lcUpdate) << "maintenance tool:" << process->errorString();
        return false;
    }
    return listsAnUpdate(process->readAllStandardOutput());
}

} // namespace

bool MainController::checkForUpdates()
{
    return checkForUpdatesWithin(config.updateCheckTimeoutMs);
}

bool MainController::launchUpdater()
{
    // Detached, so the updater outlives the program.
    QStringList arguments = QProcess::splitCommand(Platform::maintenanceToolUpdater());
    const QString program = arguments.takeFirst();
    return QProcess::startDetached(program, arguments, Constants::baseDir);
}

bool MainController::runUpdateCheck()
{
    // A failed ping alone proves nothing (some networks block it), but then the tool gets
    // only the short bound the other requests have, so a start without network is not held up.
    const int timeoutMs = networkManager.isOnline() ? config.updateCheckTimeoutMs
                                                    : config.offlineConnectTimeoutMs;
    if (!checkForUpdatesWithin(timeoutMs))
        return false;
    return launchUpdater();
}
