#include "application.h"

#include "app/constants.h"
#include "app/instanceguard.h"
#include "app/platform.h"
#include "app/singleinstance.h"
#include "app/supportlog.h"
#include "controller/maincontroller.h"
#include "network/tlstrust.h"
#include "tools/toolsthread.h"
#include "view/windowlook.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QWindow>

Q_LOGGING_CATEGORY(lcApp, "zalvo.app")

namespace {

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

// The second copy says why it ends (its caller keeps the log open), hands over to the
// running one and ends.
int askRunningCopy(int &argc, char **argv, const QString &why, const QString &serverName)
{
    QCoreApplication app(argc, argv);
    Platform::allowForegroundWindow();
    const bool answered = SingleInstance::notify(serverName);
    qCWarning(lcApp).noquote().nospace()
        << "Zalvo already runs " << why << ", so this start ends; "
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
    SupportLog supportLog(supportLogPath());
    const QString handOverName = SingleInstance::serverName(QDir::currentPath());
    if (lock == LockResult::Held)
        return askRunningCopy(argc, argv,
                              QStringLiteral("on this installation (process %1)").arg(owner),
                              handOverName);
    if (lock == LockResult::TakenOver)
        qCInfo(lcApp) << "took over a lock whose owner could not be shown to be running";

    // Held by a copy of another installation: it is the one the user meant to reach.
    InstanceGuard guard;
    if (!guard.claim(handOverName)) {
        if (!guard.heldElsewhere()) {
            qCWarning(lcApp) << "cannot take the instance key:" << guard.errorString();
            return 0;
        }
        return askRunningCopy(argc, argv, QStringLiteral("from another installation"),
                              InstanceGuard::runningHandOverName());
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
#endif
    QGuiApplication app(argc, argv);
    // Decided before the first window: Qt Quick cannot switch later.
    if (Platform::usableRendering() == Platform::Rendering::Software) {
        qCInfo(lcApp) << "OpenGL 2.0 is not available: the window is drawn in software";
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
    }
    installCompiledTrust();
    const auto trustInstalled = qScopeGuard(waitForCompiledTrust);
    WindowLook::apply();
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
