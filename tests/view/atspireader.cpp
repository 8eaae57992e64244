/*
 * Collects every accessible object this process exposes, in the shape a screen reader sees it. It
 * first asks the session bus for the accessibility bus address. It then picks the one connection
 * of this process on that bus that answers at the root object, and walks the tree from the root
 * depth first with AT-SPI calls. read() does all bus work on a thread of its own through a shared
 * Walk, while the calling thread runs an event loop so the GUI thread can answer the bridge's
 * requests. The first failing call's message is kept and stops any further descent.
 */
#include "atspireader.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
// Each blocking bus call gives up after this many milliseconds, so an unanswered request turns
// into an error rather than a hang.
constexpr int callTimeoutMs = 5000;
constexpr int showingBit = 25; // ATSPI_STATE_SHOWING

// State of one tree walk, shared between read() and its worker thread: the connection and service
// to ask, the nodes gathered so far in visit order, and the first error met.
struct Walk {
    QDBusConnection bus;
    QString service;
    QList<AtSpiReader::Node> nodes;
    QString error;

    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = bus.call(message, QDBus::Block, callTimeoutMs);
        // Only the first failure is recorded, whether an error reply or a timeout; later ones
        // leave error unchanged. The reply is returned either way, so callers test its arguments
        // before using them.
        if (reply.type() != QDBusMessage::ReplyMessage && error.isEmpty())
            error = method + QStringLiteral(" on ") + path + QStringLiteral(": ")
                + reply.errorMessage();
        return reply;
    }

    QString textProperty(const QString &path, const QString &property)
    {
        // The value is read through the standard Properties interface, which wraps it in a variant
        // that is unwrapped and turned into text; an error reply has no arguments and yields an
        // empty string.
        const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), { accessibleInterface, property });
        return reply.arguments().isEmpty()
            ? QString()
            : reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
    }

    void visit(const QString &path, int depth)
    {
        // Descent stops beyond depth 60 or past 5000 nodes, which bounds both recursion and the
        // size of a cyclic or huge tree; once any call has failed, no further object is visited.
        if (depth > 60 || nodes.size() > 5000 || !error.isEmpty())
            return;
        AtSpiReader::Node node;
        QDBusMessage reply = call(path, accessibleInterface, QStringLiteral("GetRole"));
        if (!reply.arguments().isEmpty())
            node.role = reply.arguments().constFirst().toUInt();
        reply = call(path, accessibleInterface, QStringLiteral("GetRoleName"));
        if (!reply.arguments().isEmpty())
            node.roleName = reply.arguments().constFirst().toString();
        node.name = textProperty(path, QStringLiteral("Name"));
        node.description = textProperty(path, QStringLiteral("Description"));
        reply = call(path, accessibleInterface, QStringLiteral("GetState"));
        if (!reply.arguments().isEmpty()) {
            QList<quint32> states;
            // The state set arrives as an array of 32-bit words. Only the first word, holding bits
            // 0 to 31, is tested, and the showing bit 25 lies in it; an empty array leaves showing
            // false.
            reply.arguments().constFirst().value<QDBusArgument>() >> states;
            node.showing = !states.isEmpty() && (states.constFirst() & (1u << showingBit));
        }
        // The node is appended before its children, which gives pre-order: parent first, then each
        // subtree in the order GetChildren lists it.
        nodes.append(node);

        reply = call(path, accessibleInterface, QStringLiteral("GetChildren"));
        if (reply.arguments().isEmpty())
            return;
        QStringList children;
        // Each child comes as a (bus name, object path) structure; only the path is kept, since
        // every call in the walk goes to this Walk's service.
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            list.beginStructure();
            list >> childService >> childPath;
            list.endStructure();
            children.append(childPath.path());
        }
        list.endArray();
        // Children are visited only after the whole array has been read, so no nested call runs
        // while the reply is still being demarshalled.
        for (const QString &child : qAsConst(children))
            visit(child, depth + 1);
    }
};

// This process's connection on the accessibility bus that serves its accessible objects.
QString bridgeService(QDBusConnection &bus, QString &error)
{
    const QDBusMessage names = bus.call(
        QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")),
        QDBus::Block, callTimeoutMs);
    if (names.arguments().isEmpty()) {
        error = QStringLiteral("ListNames: ") + names.errorMessage();
        return {};
    }
    const QStringList all = names.arguments().constFirst().toStringList();
    for (const QString &name : all) {
        // Only unique names, those starting with ':', are candidates, and the reader's own
        // connection is skipped.
        if (!name.startsWith(QLatin1Char(':')) || name == bus.baseService())
            continue;
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        ask.setArguments({ name });
        const QDBusMessage pid = bus.call(ask, QDBus::Block, callTimeoutMs);
        // A name owned by another process, or one whose process ID cannot be read, is passed over.
        if (pid.arguments().isEmpty()
            || pid.arguments().constFirst().toLongLong() != QCoreApplication::applicationPid())
            continue;
        // The process may hold other connections to the bus: the bridge serves the root.
        const QDBusMessage role = bus.call(
            QDBusMessage::createMethodCall(name, rootPath, accessibleInterface,
                                           QStringLiteral("GetRole")),
            QDBus::Block, callTimeoutMs);
        // The first connection of this process that answers GetRole at the root is taken; if none
        // answers, error is set and an empty name returned.
        if (role.type() == QDBusMessage::ReplyMessage)
            return name;
    }
    error = QStringLiteral("this process has no connection on the accessibility bus");
    return {};
}

} // namespace

QList<AtSpiReader::Node> AtSpiReader::read()
{
    lastError.clear();
    static std::atomic<int> serial { 0 };
    // Each read() gets fresh connection names from a counter that any thread can increment, so a
    // name is never reused: the third read uses atspi-reader-3 and atspi-reader-3-session.
    const QString id = QStringLiteral("atspi-reader-%1").arg(++serial);
    // Shared ownership keeps the Walk alive for the worker's lambda. The connection named by id is
    // replaced once the bus address is known.
    auto result = std::make_shared<Walk>(Walk { QDBusConnection(id), {}, {}, {} });

    std::unique_ptr<QThread> reader(QThread::create([result, id] {
        QDBusConnection session = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                id + QStringLiteral("-session"));
        // The accessibility bus is separate from the session bus: its address is asked of
        // org.a11y.Bus, and the session connection is dropped right after.
        const QDBusMessage address = session.call(
            QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, callTimeoutMs);
        QDBusConnection::disconnectFromBus(id + QStringLiteral("-session"));
        if (address.arguments().isEmpty()) {
            result->error = QStringLiteral("no accessibility bus: ") + address.errorMessage();
            return;
        }
        result->bus = QDBusConnection::connectToBus(address.arguments().constFirst().toString(),
                                                    id);
        result->service = bridgeService(result->bus, result->error);
        if (!result->service.isEmpty())
            result->visit(rootPath, 0);
        // Disconnecting by name releases the connection registered under id.
        QDBusConnection::disconnectFromBus(id);
    }));
    QEventLoop loop;
    QObject::connect(reader.get(), &QThread::finished, &loop, &QEventLoop::quit);
    reader->start();
    // The calling thread keeps processing events until the worker finishes. The bridge answers on
    // the GUI thread, so blocking in wait() alone would leave each bus call unanswered until it
    // timed out.
    loop.exec();
    // wait() makes sure the thread has fully stopped before result is read and before the
    // unique_ptr deletes the thread.
    reader->wait();
    lastError = result->error;
    // Any error discards the partial tree: callers get either the whole tree or an empty list,
    // with error() saying why.
    return lastError.isEmpty() ? result->nodes : QList<Node>();
}
