#include "application.h"

#include "app/constants.h"
#include "controller/maincontroller.h"
#include "network/tlstrust.h"
#include "tools/toolsthread.h"

#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QSharedMemory>

namespace {

const QString instanceKey = QStringLiteral("MyApplicationKey");

// On Unix a segment survives a crashed owner and would block every later start.
// Attaching and detaching removes it when no running copy is attached.
bool clearStaleSegment()
{
#ifdef Q_OS_WIN
    return false;
#else
    QSharedMemory stale(instanceKey);
    return stale.attach() && stale.detach();
#endif
}

} // namespace

int runApplication(int &argc, char **argv, const QUrl &mainWindow)
{
    // One installation runs one copy, whoever starts it and with whatever TMPDIR: two would
    // share the staging and temporary files. The lock names its owner's process, so the
    // lock of a copy that crashed or was killed is taken over.
    QDir().mkpath(Constants::dataPath);
    QLockFile installationLock(Constants::dataPath + QLatin1Char('/') + Constants::lockFile);
    installationLock.setStaleLockTime(0); // never stolen from a copy that is still running
    if (!installationLock.tryLock(0) && installationLock.error() == QLockFile::LockFailedError)
        return 0;

    QSharedMemory guard;
    guard.setKey(instanceKey);
    if (!guard.create(1, QSharedMemory::ReadWrite)
        && !(clearStaleSegment() && guard.create(1, QSharedMemory::ReadWrite)))
        return 0;

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    installCompiledTrust();

    MainController controller;
    ToolsThread tools;

    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("mainControllerView"), &controller);
    engine.rootContext()->setContextProperty(QStringLiteral("toolsView"), &tools);

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [mainWindow](QObject *object, const QUrl &url) {
            if (!object && url == mainWindow)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    if (controller.runUpdateCheck())
        return -1;

    engine.load(mainWindow);
    return app.exec();
}
