#include "instanceguard.h"

#include "app/platform.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cstring>

namespace {

const QString instanceKey = QStringLiteral("MyApplicationKey");

// Room for a local socket's path (under 108 bytes on Linux) or a pipe's name; the name
// ends at the first zero byte.
constexpr int segmentSize = 512;

} // namespace

InstanceGuard::InstanceGuard()
{
    segment.setKey(instanceKey);
}

// A segment left by a crashed copy would block every later start, so it is cleared; a
// helper process the crashed copy had forked (D-Bus starts some) can keep it attached for a
// moment after the copy died, hence a few more tries.
bool InstanceGuard::claim(const QString &handOverName)
{
    QDeadlineTimer deadline(2000);
    while (!segment.create(segmentSize, QSharedMemory::ReadWrite)
           && !(Platform::clearStaleSharedMemory(instanceKey)
                && segment.create(segmentSize, QSharedMemory::ReadWrite))) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    const QByteArray name = handOverName.toUtf8().left(segmentSize - 1);
    segment.lock();
    std::memset(segment.data(), 0, size_t(segment.size()));
    std::memcpy(segment.data(), name.constData(), size_t(name.size()));
    segment.unlock();
    return true;
}

QString InstanceGuard::runningHandOverName()
{
    QSharedMemory running(instanceKey);
    if (!running.attach(QSharedMemory::ReadOnly))
        return QString();
    running.lock();
    const auto *bytes = static_cast<const char *>(running.constData());
    const QByteArray name(bytes, int(qstrnlen(bytes, uint(running.size()))));
    running.unlock();
    running.detach();
    return QString::fromUtf8(name);
}
