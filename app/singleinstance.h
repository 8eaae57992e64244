#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QWindow;

// One copy runs per installation. A second start asks the running copy, through a local
// socket named from the installation's folder, to bring its window to the front.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(const QString &installationDir, QObject *parent = nullptr);

    static QString serverName(const QString &installationDir);
    QString name() const { return socketName; }

    // The running copy listens, replacing a socket that a crashed copy left behind: it
    // holds the installation's lock, so no other copy can be listening.
    bool listen();

    // The second copy: true when a running copy took the request within timeoutMs.
    bool notifyRunning(int timeoutMs = 3000) const { return notify(socketName, timeoutMs); }

    // The same for the copy listening at serverName (one of another installation).
    static bool notify(const QString &serverName, int timeoutMs = 3000);

signals:
    void activationRequested();

private:
    QString socketName;
    QLocalServer server;
};

// Shows window normal if minimised, raises it and asks for the keyboard.
void activateWindow(QWindow *window);
