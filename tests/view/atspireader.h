#pragma once

#include <QList>
#include <QString>

// What a screen reader reads of this process's windows: every object the platform's bridge
// serves on the accessibility bus (AT-SPI over D-Bus), asked through the bus as a screen
// reader asks. Needs the bus (with-a11y-bus.sh).
class AtSpiReader
{
public:
    struct Node {
        quint32 role = 0; // AtspiRole
        QString roleName;
        QString name;
        QString description;
        bool showing = false;
    };

    static constexpr quint32 rolePasswordText = 40; // ATSPI_ROLE_PASSWORD_TEXT

    // The whole tree, depth first; empty, with error() saying why, when the bus or the
    // application could not be reached. The bridge answers on the GUI thread, so the calling
    // thread's events are processed meanwhile; the bus is asked from a thread of its own.
    QList<Node> read();
    QString error() const { return lastError; }

private:
    QString lastError;
};
