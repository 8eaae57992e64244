// The main window loaded as the program loads it, where a stand-in is not enough: the
// real worker thread's timing, and the end of the program.
#include "standins.h"
#include "tools/toolsthread.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestViewWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void yesEndsTheProgram();
    void updatePlaylistsSurviveTheCleanUp();

private:
    QQuickWindow *openWindow(QObject *tools);
    static void writeFile(const QString &path, const QByteArray &content);

    CallLog log;
    StandInController controller{&log};
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
    QTemporaryDir folder;
    QString previousFolder;
};

void TestViewWindow::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QVERIFY(folder.isValid());
    previousFolder = QDir::currentPath();
}

void TestViewWindow::init()
{
    // The worker works on folders relative to the working directory.
    QVERIFY(QDir::setCurrent(folder.path()));
    controller.reset();
    log.clear();
}

void TestViewWindow::cleanup()
{
    window.reset();
    engine.reset();
    QDir::setCurrent(previousFolder);
}

QQuickWindow *TestViewWindow::openWindow(QObject *tools)
{
    engine = std::make_unique<QQmlEngine>();
    engine->rootContext()->setContextProperty(QStringLiteral("mainControllerView"), &controller);
    engine->rootContext()->setContextProperty(QStringLiteral("toolsView"), tools);
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/view/main.qml")));
    window.reset(component.create());
    auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
    if (!quickWindow)
        qWarning() << component.errorString();
    return quickWindow;
}

void TestViewWindow::writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

void TestViewWindow::yesEndsTheProgram()
{
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    QSignalSpy quit(engine.get(), &QQmlEngine::quit);

    QVERIFY(QMetaObject::invokeMethod(appWindow, "opendPopupCloseProgram"));
    auto *popup = appWindow->findChild<QObject *>(QStringLiteral("popupCloseProgram"));
    QVERIFY(popup);
    QTRY_VERIFY(popup->property("opened").toBool());
    auto *yes = appWindow->findChild<QQuickItem *>(QStringLiteral("buttonYes"));
    QVERIFY(yes);
    QTest::mouseClick(appWindow, Qt::LeftButton, Qt::NoModifier,
                      yes->mapToScene(QPointF(yes->width() / 2, yes->height() / 2)).toPoint());
    QCOMPARE(quit.count(), 1);
}

// After the initial pack: the clean-up (operation 3) deletes ./temp/, and the update run
// started by startDownloadAt() writes its playlists there. The update must start only once
// the clean-up has ended, also when the finished() of the run that sent signalFinishCopy
// reaches the window while putVersionAmemberI() waits in its nested event loop.
void TestViewWindow::updatePlaylistsSurviveTheCleanUp()
{
    QVERIFY(QDir().mkpath(QStringLiteral("temp/pl_videos")));
    QVERIFY(QDir().mkpath(QStringLiteral("smplayer/Playlists")));
    writeFile(QStringLiteral("temp/pl_videos/inicial.m3u8"), "#EXTM3U\n");
    // Enough staging files that the clean-up is still deleting when a careless window
    // would already start the update.
    QVERIFY(QDir().mkpath(QStringLiteral("temp/media")));
    for (int i = 0; i < 3000; ++i)
        writeFile(QStringLiteral("temp/media/%1.part").arg(i), QByteArray());

    ToolsThread tools;
    QSignalSpy finished(&tools, &QThread::finished);
    QSignalSpy finishCopy(&tools, &ToolsThread::signalFinishCopy);

    bool cleanUpEndedBeforeUpdate = false;
    int finishedDuringVersionCall = -1;
    connect(&controller, &StandInController::waiting, this, [&](const QString &call) {
        if (call == QLatin1String("putVersionAmemberI")) {
            if (finished.isEmpty())
                QVERIFY(finished.wait(10000));
            finishedDuringVersionCall = finished.count();
        } else if (call == QLatin1String("startDownloadAt")) {
            cleanUpEndedBeforeUpdate = tools.isFinished() && !QFile::exists(QStringLiteral("temp"));
            // What the real update run does first: the playlist folder's files.
            QVERIFY(QDir().mkpath(QStringLiteral("temp/pl_videos")));
            writeFile(QStringLiteral("temp/pl_videos/actualizacion.m3u8"), "#EXTM3U\n");
        }
    });

    controller.setProperty("checkResult", 2);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    emit controller.signalStartDownload(1);
    emit controller.signalFinishedDownload(1);

    QTRY_COMPARE(finishCopy.count(), 1);
    QTRY_VERIFY(log.calls().contains(QStringLiteral("startDownloadAt()")));
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(finishedDuringVersionCall >= 1);
    QVERIFY(cleanUpEndedBeforeUpdate);
    QCOMPARE(log.calls().filter(QStringLiteral("Version")).size(), 1);
    const QStringList calls = log.calls();
    QVERIFY(calls.indexOf(QStringLiteral("putVersionAmemberI()"))
            < calls.indexOf(QStringLiteral("startDownloadAt()")));

    QVERIFY(!tools.isRunning());
    QVERIFY(QFile::exists(QStringLiteral("temp/pl_videos/actualizacion.m3u8")));
    QVERIFY(QFile::exists(QStringLiteral("smplayer/Playlists/inicial.m3u8")));
}

QTEST_MAIN(TestViewWindow)

#include "tst_viewwindow.moc"
