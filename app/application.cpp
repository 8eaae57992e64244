#include "application.h"

#include "app/constants.h"
#include "app/platform.h"
#include "app/singleinstance.h"
#include "app/supportlog.h"
#include "controller/maincontroller.h"
#include "network/tlstrust.h"
#include "tools/toolsthread.h"
#include "view/accessibility.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QThread>
#include <QWindow>

Q_LOGGING_CATEGORY(lcApp, "zalvo.app")

namespace {

const QString instanceKey = QStringLiteral("MyApplicationKey");

// Creates the instance guard. A segment left by a crashed copy would block every later
// start, so it is cleared; a helper process the crashed copy had forked (D-Bus starts some)
// can keep it attached for a moment after the copy died, hence a few more tries.
bool createGuard(QSharedMemory &guard)
{
    QDeadlineTimer deadline(2000);
    for (;;) {
        if (guard.create(1, QSharedMemory::ReadWrite)
            || (Platform::clearStaleSharedMemory(instanceKey)
                && guard.create(1, QSharedMemory::ReadWrite)))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

QWindow *mainWindow()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->objectName() == QLatin1String("appWindow"))
            return window;
    }
    return nullptr;
}

QString supportLogPath()
{
    return Constants::dataPath + QLatin1Char('/') + Constants::logFile;
}

// Only a live owner on this machine holds the lock; Qt's own check (with no stale time)
// tells a live process of this host from a dead one. A lock it cannot read (left empty by a
// power cut right after its creation) or one written under another host name cannot be
// shown to have a live owner, and this folder serves one machine: such a lock is taken over.
// So is one that names this very process: its number was reused after the owner died
// (Windows hands out small numbers again soon, and Wine the same ones in a new session).
enum class LockResult { Taken, TakenOver, Held };

LockResult takeInstallationLock(QLockFile &lock, qint64 &owner)
{
    lock.setStaleLockTime(0); // never stolen from a copy that is still running
    if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
        return LockResult::Taken;
    QString host;
    QString application;
    if (lock.getLockInfo(&owner, &host, &application)
        && (host.isEmpty() || host == Platform::lockHostName())
        && owner != QCoreApplication::applicationPid())
        return LockResult::Held;
    if (lock.removeStaleLockFile() && lock.tryLock(0))
        return LockResult::TakenOver;
    // Held only when another copy took it meanwhile; what cannot even be read (a folder in
    // its place) shows no owner, and the start goes on without the lock.
    if (lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&owner, &host, &application))
        return LockResult::Held;
    return LockResult::Taken;
}

// The second copy says why it ends, hands over to the running one and ends.
int askRunningCopy(int &argc, char **argv, qint64 owner)
{
    QCoreApplication app(argc, argv);
    SupportLog supportLog(supportLogPath());
    Platform::allowForegroundWindow();
    const bool answered = SingleInstance(QDir::currentPath()).notifyRunning();
    qCWarning(lcApp).nospace() << "Zalvo already runs on this installation (process " << owner
                               << "), so this start ends; "
                               << (answered ? "its window was asked to come to the front"
                                            : "it did not answer the request for its window");
    return 0;
}

} // namespace

int runApplication(int &argc, char **argv, const QUrl &mainWindowUrl)
{
    // One installation runs one copy, whoever starts it and with whatever TMPDIR: two would
    // share the staging and temporary files. The lock names its owner's process, so the
    // lock of a copy that crashed or was killed is taken over.
    QDir().mkpath(Constants::dataPath);
    QLockFile installationLock(Constants::dataPath + QLatin1Char('/') + Constants::lockFile);
    qint64 owner = 0;
    const LockResult lock = takeInstallationLock(installationLock, owner);
    if (lock == LockResult::Held)
        return askRunningCopy(argc, argv, owner);
    SupportLog supportLog(supportLogPath());
    if (lock == LockResult::TakenOver)
        qCInfo(lcApp) << "took over a lock whose owner could not be shown to be running";

    QSharedMemory guard;
    guard.setKey(instanceKey);
    if (!createGuard(guard)) {
        qCWarning(lcApp) << "another copy holds the instance key:" << guard.errorString();
        return 0;
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
#endif
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Decided before the first window: Qt Quick cannot switch later.
    if (Platform::usableRendering() == Platform::Rendering::Software) {
        qCInfo(lcApp) << "OpenGL 2.0 is not available: the window is drawn in software";
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
    }
    installCompiledTrust();
    const auto trustInstalled = qScopeGuard(waitForCompiledTrust);
    Accessibility::install();
    qCInfo(lcApp) << "Zalvo" << Constants::appVersion << "started in" << QDir::currentPath();

    SingleInstance instance(QDir::currentPath());
    instance.listen();
    QObject::connect(&instance, &SingleInstance::activationRequested, &app,
                     [] { activateWindow(mainWindow()); });

    MainController controller;
    ToolsThread tools;

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("mainControllerView"), &controller);
    engine.rootContext()->setContextProperty(QStringLiteral("toolsView"), &tools);

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [mainWindowUrl](QObject *object, const QUrl &url) {
            if (!object && url == mainWindowUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    if (controller.runUpdateCheck())
        return -1;

    // The window asks before closing while content is fetched or prepared; when the desktop
    // session ends it must close at once, or the session's end would be cancelled.
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &app,
        [] {
            if (QWindow *window = mainWindow())
                window->setProperty("sessionEnding", true);
        },
        Qt::DirectConnection);

    engine.load(mainWindowUrl);
    const int status = app.exec();
    qCInfo(lcApp) << "Zalvo ended with status" << status;
    return status;
}
