#include "networkmanager.h"

#include "app/platform.h"

#include <QProcess>

NetworkManager::NetworkManager(const AppConfig &config, QObject *parent)
    : QObject(parent)
    , config(config)
{
}

// --- stub, replaced by the network implementation ---
bool NetworkManager::isOnline()
{
    const Platform::Command ping = Platform::pingCommand(config.probeHost);
    QProcess process;
    process.start(ping.program, ping.arguments, QIODevice::ReadOnly);
    if (!process.waitForFinished(config.probeTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return process.error() == QProcess::FailedToStart;
    }
    return process.exitCode() == 0;
}
int NetworkManager::checkAccess(const QString &, const QString &) { return 1; }
QVariantMap NetworkManager::getUser(int) { return {}; }
void NetworkManager::putUserField(int, const QString &, const QString &) {}
QStringList NetworkManager::fetchLines(const QString &) { return {}; }
bool NetworkManager::waitForReply() { return false; }
QVariantMap NetworkManager::readJsonAnswer() { return {}; }
