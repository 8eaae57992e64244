/*
 * Keeps one running copy per installation reachable through a local socket, and lets a later start
 * send it a one-line request to show its window. The constructor derives the socket name from the
 * installation folder and wires each incoming connection to read one line, emit
 * activationRequested on the expected request, and hang up; nothing arrives until listen()
 * succeeds. notify() is the sending side: connect, write, wait for the bytes to leave, then
 * briefly wait for the close.
 */
#include "singleinstance.h"

#include "app/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QWindow>

Q_LOGGING_CATEGORY(lcInstance, "zalvo.instance")

namespace {

const QByteArray activateMessage = QByteArrayLiteral("activate\n");

} // namespace

SingleInstance::SingleInstance(const QString &installationDir, QObject *parent)
    : QObject(parent), socketName(serverName(installationDir))
{
    // Only processes of the same user may connect to the socket.
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A request can arrive in pieces; readyRead fires again once the newline is
                // buffered.
                if (!socket->canReadLine())
                    return;
                // Reads at most 63 bytes; any other line is ignored, but the connection is closed
                // all the same.
                if (socket->readLine(64) == activateMessage) {
                    qCInfo(lcInstance) << "a second start asked for the window";
                    emit activationRequested();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::serverName(const QString &installationDir)
{
    // Resolving links makes two paths to the same installation give one name; empty when the
    // folder does not exist, hence the cleaned absolute path.
    QString folder = QFileInfo(installationDir).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QDir(installationDir).absolutePath());
    return Platform::instanceServerName(folder);
}

bool SingleInstance::listen()
{
    if (server.listen(socketName))
        return true;
    // Only a leftover socket is removed and retried, once; other errors fail at once.
    if (server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(socketName);
        if (server.listen(socketName))
            return true;
    }
    qCWarning(lcInstance) << "cannot listen for a second start:" << server.errorString();
    return false;
}

bool SingleInstance::notify(const QString &serverName, int timeoutMs)
{
    if (serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    // False when no copy is listening or none answers within timeoutMs.
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(activateMessage);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running copy closes the connection once it has read the request; a short grace
    // keeps the request from being cut off where closing would discard unread bytes.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(qMin(timeoutMs, 500));
    return true;
}

void activateWindow(QWindow *window)
{
    if (!window)
        return;
    if (window->windowStates() & Qt::WindowMinimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
}
