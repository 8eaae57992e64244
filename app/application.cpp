#include "application.h"

#include "controller/maincontroller.h"
#include "network/tlstrust.h"
#include "tools/toolsthread.h"

#include <QGuiApplication>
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
