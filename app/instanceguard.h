#pragma once

#include <QSharedMemory>
#include <QString>

// The machine-wide guard that keeps a second copy from running, from this installation or
// any other. Its segment carries the name through which the copy holding it is reached, so
// that a start from another installation can still bring the running window to the front.
class InstanceGuard
{
public:
    InstanceGuard();

    // Takes the guard for this copy, reachable at handOverName; false when another copy
    // holds it.
    bool claim(const QString &handOverName);

    // Whether claim() failed because another copy holds the guard, not for a fault.
    bool heldElsewhere() const { return segment.error() == QSharedMemory::AlreadyExists; }
    QString errorString() const { return segment.errorString(); }

    // The name the running copy published; empty when none can be read (an earlier
    // build's guard holds none).
    static QString runningHandOverName();

private:
    QSharedMemory segment;
};
