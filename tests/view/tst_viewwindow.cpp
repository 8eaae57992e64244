// The main window loaded as the program loads it, where a stand-in is not enough: the
// real worker thread's timing, and the end of the program.
#include "atspireader.h"
#include "common/testfiles.h"
#include "standins.h"
#include "tools/toolsthread.h"
#include "view/windowlook.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QPlatformSurfaceEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQuickTest>
#include <QtTest>

#include <algorithm>
#include <memory>

class TestViewWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests and fails the whole run when no accessibility bus is active.
    void initTestCase();
    void init();
    void cleanup();
    void createdWithItsGeometry();
    void yesEndsTheProgram();
    void yesFromTheKeyboardEndsTheProgram_data();
    void yesFromTheKeyboardEndsTheProgram();
    void closeButtonEndsTheProgramDuringSignIn();
    void closeRequest_data();
    void closeRequest();
    void accessibleNamesAndRoles_data();
    void accessibleNamesAndRoles();
    void progressRingReadsItsValue();
    void screenReaderReadsTheWindow_data();
    void screenReaderReadsTheWindow();
    void idleWindowDrawsNothing_data();
    void idleWindowDrawsNothing();
    void movingRingDrawsFewFrames();
    void noticesAreAnnounced();
    void updatePlaylistsSurviveTheCleanUp();

private:
    // Replaces the engine and root object on each call and returns null, after a warning, when
    // main.qml does not create a QQuickWindow.
    QQuickWindow *openWindow(QObject *tools);
    // Returns the first descendant QQuickItem with this objectName, searched under within or else
    // the whole window; null when no window is open.
    QQuickItem *item(const char *name, QObject *within = nullptr) const;
    // Waits for layout to finish, then clicks the middle of target.
    void click(QQuickItem *target);

    // One log shared by the controller and each test's StandInTools, so the calls of both objects
    // land in one ordered list.
    CallLog log;
    StandInController controller { &log };
    // Made by openWindow, and reset in cleanup only after the window built in it.
    std::unique_ptr<QQmlEngine> engine;
    // The root object created from main.qml; owned here and destroyed first in cleanup.
    std::unique_ptr<QObject> window;
    // Created in init and reset last in cleanup, after the window and engine are gone.
    std::unique_ptr<Sandbox> sandbox;
};

namespace {

// A flat snapshot of one accessible interface; objectName is empty when no QObject backs it.
struct AccessibleEntry {
    QAccessible::Role role;
    QString name;
    QString description;
    QString objectName;
};

// Every interface below iface, depth first.
void collectAccessible(QAccessibleInterface *iface, QList<AccessibleEntry> &entries, int depth = 0)
{
    // Null or invalid interfaces are skipped with their whole subtree; the depth limit of 60 stops
    // the recursion on a tree that loops or runs too deep.
    if (!iface || !iface->isValid() || depth > 60)
        return;
    // Appended before the children, so entries come out in pre-order, parents first.
    entries.append({ iface->role(), iface->text(QAccessible::Name),
                     iface->text(QAccessible::Description),
                     iface->object() ? iface->object()->objectName() : QString() });
    for (int i = 0; i < iface->childCount(); ++i)
        collectAccessible(iface->child(i), entries, depth + 1);
}

// The events sent to assistive technology while a RecordedEvents lives, in place of the
// platform's bridge.
struct RecordedEvent {
    QAccessible::Event type;
    // Compared only by address in contains, never dereferenced, so it may outlive the object it
    // points to.
    QObject *object;
    // Invalid except for ValueChanged events.
    QVariant value;
};

// Scoped recorder: while an instance lives, every accessibility update goes to record. The list is
// static and shared, so two instances alive at once would see each other's events.
class RecordedEvents
{
public:
    RecordedEvents() { QAccessible::installUpdateHandler(&record); }
    ~RecordedEvents()
    {
        // Stops recording before the list is cleared.
        QAccessible::installUpdateHandler(nullptr);
        // Clearing here lets the next instance start empty.
        events().clear();
    }
    Q_DISABLE_COPY(RecordedEvents)

    bool contains(QAccessible::Event type, const QObject *object, const QVariant &value = {}) const
    {
        // An invalid value matches any event value. The tolerance absorbs float-to-double
        // rounding: 0.8f becomes about 0.80000001 as a double, off from 0.8 by roughly 1.2e-8,
        // well under 1e-6.
        return std::any_of(events().cbegin(), events().cend(), [&](const RecordedEvent &event) {
            return event.type == type && event.object == object
                && (!value.isValid() || qAbs(event.value.toDouble() - value.toDouble()) < 1e-6);
        });
    }

private:
    // Function-local static because the installed handler is a plain function with no instance to
    // hold the list.
    static QList<RecordedEvent> &events()
    {
        static QList<RecordedEvent> recorded;
        return recorded;
    }

    static void record(QAccessibleEvent *event)
    {
        QVariant value;
        // Only value-change events carry a value; the cast follows the type check.
        if (event->type() == QAccessible::ValueChanged)
            value = static_cast<QAccessibleValueChangeEvent *>(event)->value();
        events().append({ event->type(), event->object(), value });
    }
};

// Walks the whole tree from the window's own interface.
QList<AccessibleEntry> accessibleTree(QWindow *window)
{
    QList<AccessibleEntry> entries;
    collectAccessible(QAccessible::queryAccessibleInterface(window), entries);
    return entries;
}

// Notes the geometry a window has when its native window is made.
class CreationGeometry : public QObject
{
public:
    // Stays an empty QRect until a window's surface is created; if several windows are created,
    // the last one wins.
    QRect geometry;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the SurfaceCreated event of a window counts; other platform surface events and
        // other objects are ignored.
        if (event->type() == QEvent::PlatformSurface && watched->isWindowType()
            && static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType()
                == QPlatformSurfaceEvent::SurfaceCreated)
            geometry = static_cast<QWindow *>(watched)->geometry();
        // Returning false lets every event go on to its target unchanged.
        return false;
    }
};

// True while any item in the subtree still has a polish scheduled, that is, while positioners and
// layouts have not yet run.
bool polishPending(const QQuickItem *item)
{
    // Checked before the children, so the search stops at the first pending item.
    if (QQuickTest::qIsPolishScheduled(item))
        return true;
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), polishPending);
}

} // namespace

void TestViewWindow::initTestCase()
{
    // The look is applied once for every test, before any window exists.
    WindowLook::apply();
    // Closing the window must not end the test run.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Read as with a screen reader running (with-a11y-bus.sh): only then do the controls
    // fill in their accessible state and Qt send accessibility events.
    QTRY_VERIFY2(QAccessible::isActive(),
                 "no accessibility bus: run under tests/view/with-a11y-bus.sh");
}

// Runs before each test.
void TestViewWindow::init()
{
    // The worker works on folders relative to the working directory.
    sandbox = std::make_unique<Sandbox>();
    // A sandbox that could not be set up fails the test before any window opens.
    QVERIFY(sandbox->isValid());
    // The controller is a member kept across tests; resetting it drops properties such as
    // checkResult and userName set by the previous test.
    controller.reset();
    // From here on, log.calls() holds only this test's calls.
    log.clear();
}

// Order matters: the window goes before the engine it was created in, and the sandbox goes last.
void TestViewWindow::cleanup()
{
    window.reset();
    engine.reset();
    sandbox.reset();
}

QQuickWindow *TestViewWindow::openWindow(QObject *tools)
{
    engine = std::make_unique<QQmlEngine>();
    // Both context properties are set before create(), so bindings find them while the window is
    // built.
    engine->rootContext()->setContextProperty(QStringLiteral("mainControllerView"), &controller);
    engine->rootContext()->setContextProperty(QStringLiteral("toolsView"), tools);
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/view/main.qml")));
    // create() returns null on error; the window unique_ptr then holds nothing.
    window.reset(component.create());
    auto *quickWindow = qobject_cast<QQuickWindow *>(window.get());
    // Callers QVERIFY the result, so this warning carries the QML errors into the failure output.
    if (!quickWindow)
        qWarning() << component.errorString();
    return quickWindow;
}

QQuickItem *TestViewWindow::item(const char *name, QObject *within) const
{
    QObject *root = within ? within : window.get();
    // findChild searches recursively and returns the first match; names used more than once, such
    // as progressBar or buttomClose, need within or a custom search.
    return root ? root->findChild<QQuickItem *>(QLatin1String(name)) : nullptr;
}

// A window shown is not yet laid out: until its positioners have run, a click would miss.
void TestViewWindow::click(QQuickItem *target)
{
    // A failure returns from click only; the test is already marked failed.
    QVERIFY(target);
    // The check covers the whole scene from its content item, not just target, since any
    // positioner above target can still move it.
    QTRY_VERIFY(!polishPending(target->window()->contentItem()));
    // The centre is mapped to scene coordinates because mouseClick takes window coordinates.
    QTest::mouseClick(
        target->window(), Qt::LeftButton, Qt::NoModifier,
        target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
}

// The window is made with its size and place. Resized once shown, an X11 window could keep
// an intermediate size whose notification came late.
void TestViewWindow::createdWithItsGeometry()
{
    CreationGeometry creation;
    // Installed on the application only for the call that creates the window, so it sees that
    // window's SurfaceCreated.
    qApp->installEventFilter(&creation);
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    qApp->removeEventFilter(&creation);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    // The geometry seen at creation equals the shown geometry: nothing resized the window after
    // its native window was made.
    QCOMPARE(creation.geometry, appWindow->geometry());
    // The expected size is 880 by 720.
    QCOMPARE(appWindow->size(), QSize(880, 720));
}

void TestViewWindow::yesEndsTheProgram()
{
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    // Counts QQmlEngine::quit, which the engine emits when QML asks the program to quit; the test
    // process itself keeps running.
    QSignalSpy quit(engine.get(), &QQmlEngine::quit);

    // The QML function name is used exactly as the window declares it.
    QVERIFY(QMetaObject::invokeMethod(appWindow, "opendPopupCloseProgram"));
    auto *popup = appWindow->findChild<QObject *>(QStringLiteral("popupCloseProgram"));
    QVERIFY(popup);
    // opened turns true only once the pop-up has finished opening, hence the retry.
    QTRY_VERIFY(popup->property("opened").toBool());
    click(item("buttonYes"));
    // Exactly one quit per click on the button.
    QCOMPARE(quit.count(), 1);
}

void TestViewWindow::yesFromTheKeyboardEndsTheProgram_data()
{
    // The key is stored as an int and cast back to Qt::Key when used.
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// The focus starts on "No"; Tab moves it to "Sí", which the key then presses.
void TestViewWindow::yesFromTheKeyboardEndsTheProgram()
{
    QFETCH(int, key);
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    // Key events reach the focus item only in the active window.
    appWindow->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(appWindow));
    QSignalSpy quit(engine.get(), &QQmlEngine::quit);
    QVERIFY(QMetaObject::invokeMethod(appWindow, "opendPopupCloseProgram"));
    // Focus moves to "No" as the pop-up opens, so the check retries until it does.
    QTRY_COMPARE(appWindow->activeFocusItem(), item("buttonNo"));
    QTest::keyClick(appWindow, Qt::Key_Tab);
    QCOMPARE(appWindow->activeFocusItem(), item("buttonYes"));
    // Return or Space, per row, presses the focused "Sí" button.
    QTest::keyClick(appWindow, Qt::Key(key));
    QCOMPARE(quit.count(), 1);
}

// A sign-in waits up to 30 s for a silent host: the close button and "Sí" end the program
// while it waits.
void TestViewWindow::closeButtonEndsTheProgramDuringSignIn()
{
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    QTRY_VERIFY(item("loginButton"));
    QSignalSpy quit(engine.get(), &QQmlEngine::quit);
    // Stays false if waiting("login") never fires or if quit did not arrive inside the handler.
    bool endedDuringCall = false;
    connect(&controller, &StandInController::waiting, this, [&](const QString &call) {
        if (call != QLatin1String("login"))
            return;
        // The objectNames must match the QML spelling exactly.
        QObject *loading = window->findChild<QObject *>(QStringLiteral("popupChekingCredentials"));
        QVERIFY(loading);
        QTRY_VERIFY(loading->property("opened").toBool());
        // The close button is searched only inside the loading pop-up, since another buttomClose
        // exists elsewhere in the window.
        click(item("buttomClose", loading));
        QObject *question = window->findChild<QObject *>(QStringLiteral("popupCloseProgram"));
        QTRY_VERIFY(question->property("opened").toBool());
        click(item("buttonYes"));
        // Counted inside the handler, so a quit that came only after login returned does not
        // count.
        endedDuringCall = quit.count() == 1;
    });
    // The fields are filled through their text property instead of typing.
    item("username")->setProperty("text", QStringLiteral("dj"));
    item("password")->setProperty("text", QStringLiteral("secreto"));
    click(item("loginButton"));
    QTRY_VERIFY(log.calls().contains(QStringLiteral("login(dj,secreto,true)")));
    QVERIFY(endedDuringCall);
}

void TestViewWindow::closeRequest_data()
{
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<bool>("sessionEnding");
    QTest::addColumn<bool>("closes");
    // Idle: the close request just closes the window.
    QTest::newRow("idle") << false << false << true;
    // During a download the close question opens and the window stays.
    QTest::newRow("downloading") << true << false << false;
    // When the session is ending, the window closes even during a download.
    QTest::newRow("downloading, session ends") << true << true << true;
}

// The window manager's close (Alt+F4, the taskbar) asks the close question only while
// content is fetched or prepared, and never holds up the end of the session.
void TestViewWindow::closeRequest()
{
    QFETCH(bool, downloading);
    QFETCH(bool, sessionEnding);
    QFETCH(bool, closes);
    // A home-page start, as the other tests that wait for the program item use.
    controller.setProperty("checkResult", 2);
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    if (downloading) {
        // These two signals put the window into its downloading state.
        emit controller.signalContentWork(1);
        emit controller.signalStartDownload(2);
    }
    if (sessionEnding)
        appWindow->setProperty("sessionEnding", true);

    // A plain close request, as the window manager sends it; the window's QML close handling
    // decides what happens.
    appWindow->QWindow::close();
    // May be null when the question pop-up was never created.
    QObject *question = window->findChild<QObject *>(QStringLiteral("popupCloseProgram"));
    if (closes) {
        QTRY_VERIFY(!appWindow->isVisible());
        // Either there is no question object, or it was not left visible.
        QVERIFY(!question || !question->property("visible").toBool());
    } else {
        QVERIFY(question);
        QTRY_VERIFY(question->property("opened").toBool());
        QVERIFY(appWindow->isVisible());
    }
}

void TestViewWindow::accessibleNamesAndRoles_data()
{
    QTest::addColumn<int>("checkResult");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("name");

    // A shorthand for the many button rows.
    const int button = QAccessible::Button;
    // The rows with checkResult 3 read the login page; the rows with 2 read the home page.
    QTest::newRow("close") << 3 << QStringLiteral("buttomClose") << button
                           << QStringLiteral("Cerrar");
    QTest::newRow("minimise") << 3 << QStringLiteral("buttomMinimizar") << button
                              << QStringLiteral("Minimizar");
    QTest::newRow("user name") << 3 << QStringLiteral("username") << int(QAccessible::EditableText)
                               << QStringLiteral("Usuario");
    QTest::newRow("password") << 3 << QStringLiteral("password") << int(QAccessible::EditableText)
                              << QStringLiteral("Contraseña");
    QTest::newRow("eye") << 3 << QStringLiteral("eyeButton") << button
                         << QStringLiteral("Mostrar contraseña");
    QTest::newRow("remember me") << 3 << QStringLiteral("controlCheckBox")
                                 << int(QAccessible::CheckBox) << QStringLiteral("Recuérdame");
    QTest::newRow("login") << 3 << QStringLiteral("loginButton") << button
                           << QStringLiteral("Iniciar sesión");
    QTest::newRow("recovery") << 3 << QStringLiteral("recoveryPass") << int(QAccessible::Link)
                              << QStringLiteral("¿Olvidaste tu contraseña?");
    QTest::newRow("launcher") << 2 << QStringLiteral("program") << button
                              << QStringLiteral("SMPlayer");
    // buttomClose appears again on the home page, with the same name and role.
    QTest::newRow("home close") << 2 << QStringLiteral("buttomClose") << button
                                << QStringLiteral("Cerrar");
    QTest::newRow("progress ring")
        << 2 << QStringLiteral("progressBar") << int(QAccessible::ProgressBar)
        << QStringLiteral("Descargando actualización");
}

// Read through QAccessible as assistive technology reads it: every control has a Spanish
// name and a role, and none is left without one.
void TestViewWindow::accessibleNamesAndRoles()
{
    QFETCH(int, checkResult);
    QFETCH(QString, objectName);
    QFETCH(int, role);
    QFETCH(QString, name);
    controller.setProperty("checkResult", checkResult);
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    // With checkResult 3 the test waits for the login page's button, otherwise for the home page's
    // program item.
    QTRY_VERIFY(item(checkResult == 3 ? "loginButton" : "program"));
    if (checkResult == 2) {
        // Only the home-page rows start a download, so the ring holds the value 0.62.
        emit controller.signalStartDownload(2);
        emit controller.signalDownloadProcessValue(0.62f);
    }
    // Gives bindings and transitions time to settle before the tree is read.
    QTest::qWait(300);

    // One pre-order snapshot of the whole tree, read from the window's own interface.
    const QList<AccessibleEntry> entries = accessibleTree(appWindow);
    bool found = false;
    for (const AccessibleEntry &entry : entries) {
        // Matched by object name and role together. Every entry that matches must carry the
        // expected name, not just the first.
        if (entry.objectName == objectName && entry.role == QAccessible::Role(role)) {
            found = true;
            QCOMPARE(entry.name, name);
            // 0.62 must read as "62 %" in the ring's description.
            if (objectName == QLatin1String("progressBar"))
                QCOMPARE(entry.description, QStringLiteral("62 %"));
        }
        // The roles that assistive technology announces as controls; each one must have a name.
        static const QList<QAccessible::Role> controls = {
            QAccessible::Button, QAccessible::CheckBox, QAccessible::EditableText,
            QAccessible::Link, QAccessible::ProgressBar
        };
        if (controls.contains(entry.role)) {
            QVERIFY2(!entry.name.isEmpty(),
                     qPrintable(entry.objectName + QStringLiteral(" has no name")));
            // A '<' in a name would mean rich-text markup reaching the spoken name.
            QVERIFY2(!entry.name.contains(QLatin1Char('<')), qPrintable(entry.name));
        }
    }
    // Fails when no entry matched both the object name and the role.
    QVERIFY2(found, qPrintable(objectName + QStringLiteral(" not in the accessible tree")));
}

// The ring is read as a progress bar with a value, and tells when the value moves.
void TestViewWindow::progressRingReadsItsValue()
{
    controller.setProperty("checkResult", 2);
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    QTRY_VERIFY(item("program"));
    emit controller.signalStartDownload(2);
    emit controller.signalDownloadProcessValue(0.62f);

    // The home page's ring; the first-run panel has one too, out of the window while closed.
    const QList<QQuickItem *> rings = window->findChildren<QQuickItem *>(
        QStringLiteral("progressBar"));
    // The first ring that is visible and inside a window; the first-run panel's ring fails that
    // test while the panel is closed.
    const auto shown = std::find_if(rings.cbegin(), rings.cend(), [](const QQuickItem *candidate) {
        return candidate->isVisible() && candidate->window();
    });
    QVERIFY(shown != rings.cend());
    QQuickItem *ring = *shown;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(ring);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface *value = iface->valueInterface();
    QVERIFY(value);
    // Retried because the ring reaches its value over time; the tolerance covers 0.62f widened to
    // double.
    QTRY_VERIFY(qAbs(value->currentValue().toDouble() - 0.62) < 1e-6);
    QCOMPARE(value->minimumValue().toDouble(), 0.0);
    QCOMPARE(value->maximumValue().toDouble(), 1.0);
    // The value text is the percentage, followed by a space and a percent sign.
    QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("62 %"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Descargando actualización"));
    QVERIFY(iface->parent());
    // The interface's rectangle is in screen coordinates, so it is compared with the window's
    // screen position and size.
    QVERIFY(iface->rect().intersects(QRect(appWindow->position(), appWindow->size())));

    // Started only now, so it records just the events caused by the move to 0.8.
    RecordedEvents events;
    emit controller.signalDownloadProcessValue(0.8f);
    // 0.8f as a double is within 1e-6 of 0.8.
    QTRY_VERIFY(events.contains(QAccessible::ValueChanged, ring, 0.8));
}

void TestViewWindow::screenReaderReadsTheWindow_data()
{
    QTest::addColumn<QString>("state");
    // Texts shown in the state, by object name: each one is read as a label with its text.
    QTest::addColumn<QStringList>("texts");
    // Further objects read, as "role|name" or "role|name|description".
    QTest::addColumn<QStringList>("objects");

    // The login page shows no text items to check; it only checks its two fields by role and name.
    QTest::newRow("login page") << QStringLiteral("login") << QStringList()
                                << QStringList { QStringLiteral("text|Usuario"),
                                                 QStringLiteral("password text|Contraseña") };
    QTest::newRow("welcome") << QStringLiteral("welcome")
                             << QStringList { QStringLiteral("welcomeText"),
                                              QStringLiteral("welcomeDetail"),
                                              QStringLiteral("launcherTitle"),
                                              QStringLiteral("launcherHint"),
                                              QStringLiteral("description") }
                             << QStringList();
    QTest::newRow("update downloading")
        << QStringLiteral("downloading")
        << QStringList { QStringLiteral("title1"), QStringLiteral("title2"),
                         QStringLiteral("downloadStatus") }
        << QStringList { QStringLiteral("progress bar|Descargando actualización|62 %") };
    QTest::newRow("update finished")
        << QStringLiteral("finished")
        << QStringList { QStringLiteral("finishedTitle"), QStringLiteral("finishedText") }
        << QStringList();
    // Reintentar says why it is there.
    QTest::newRow("update incomplete")
        << QStringLiteral("incomplete")
        << QStringList { QStringLiteral("retryTitle"), QStringLiteral("retryText") }
        << QStringList();
    QTest::newRow("first download")
        << QStringLiteral("first")
        << QStringList { QStringLiteral("title1"), QStringLiteral("title2") }
        << QStringList { QStringLiteral("dialog|Primera descarga") };
    // The loader pop-up must be read both as a dialog and through its label.
    QTest::newRow("starting") << QStringLiteral("loading") << QStringList()
                              << QStringList {
                                     QStringLiteral("dialog|Iniciando, espera un momento…"),
                                     QStringLiteral("label|Iniciando, espera un momento…")
                                 };
    QTest::newRow("close question")
        << QStringLiteral("close") << QStringList { QStringLiteral("closeQuestion") }
        << QStringList { QStringLiteral("dialog|Cerrar el programa") };
}

// Read through the accessibility bus as a screen reader reads it: every status text, with
// its role; the password field named; each pop-up named by its title.
void TestViewWindow::screenReaderReadsTheWindow()
{
    QFETCH(QString, state);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, objects);
    // checkResult 3 only for the login state; every other state starts on the home page.
    controller.setProperty("checkResult", state == QLatin1String("login") ? 3 : 2);
    // The user name given for the states that show it.
    controller.setProperty("userName", QStringLiteral("dj_martina"));
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    QTRY_VERIFY(item(state == QLatin1String("login") ? "loginButton" : "program"));
    // Once putVersionAmember is waiting, the handler ends the content work and then reports
    // complete for the finished state and incomplete otherwise.
    connect(&controller, &StandInController::waiting, this, [&](const QString &call) {
        if (call != QLatin1String("putVersionAmember"))
            return;
        emit controller.signalContentWork(0);
        if (state == QLatin1String("finished"))
            emit controller.signalContentComplete();
        else
            emit controller.signalContentIncomplete(1);
    });
    if (state == QLatin1String("welcome")) {
        emit controller.signalWelcome();
    } else if (state == QLatin1String("downloading")) {
        emit controller.signalContentWork(1);
        emit controller.signalStartDownload(2);
        emit controller.signalDownloadVideos(2);
        emit controller.signalDownloadProcessValue(0.62f);
        // A sample status for the status line to show; the test only checks that the line reads as
        // shown.
        emit controller.signalDownloadStatus(3, 12, 120.5, 480, false, 2.5, 300);
    } else if (state == QLatin1String("finished") || state == QLatin1String("incomplete")) {
        emit controller.signalContentWork(1);
        emit controller.signalStartDownload(2);
        // The copy's end and the thread's end are what lead to the version call the handler above
        // waits on.
        emit tools.signalFinishCopy(2);
        emit tools.finished();
    } else if (state == QLatin1String("first")) {
        emit controller.signalStartDownload(1);
    } else if (state == QLatin1String("loading")) {
        // The loader pop-up is opened directly through its open function.
        QVERIFY(QMetaObject::invokeMethod(
            window->findChild<QObject *>(QStringLiteral("popupStartLoader")), "open"));
    } else if (state == QLatin1String("close")) {
        QVERIFY(QMetaObject::invokeMethod(appWindow, "opendPopupCloseProgram"));
    }
    // Time for transitions and for the bus to catch up before it is read.
    QTest::qWait(500);

    // The first item with this name that is visible and in a window, or null; names such as title1
    // exist on more than one page.
    const auto shownItem = [this](const QString &name) -> QQuickItem * {
        const QList<QQuickItem *> found = window->findChildren<QQuickItem *>(name);
        for (QQuickItem *candidate : found) {
            if (candidate->isVisible() && candidate->window())
                return candidate;
        }
        return nullptr;
    };
    for (const QString &name : qAsConst(texts)) {
        QQuickItem *text = shownItem(name);
        QVERIFY2(text, qPrintable(name));
        // An empty text would be read as a label without a name.
        QVERIFY2(!text->property("text").toString().isEmpty(), qPrintable(name));
        // A line of parts is read as its parts, not with the separators drawn between them.
        const QStringList parts = text->property("parts").toStringList();
        // For example, parts "a" and "b" give the expected entry "label|a, b"; without parts, the
        // whole text is used.
        objects.append(QStringLiteral("label|")
                       + (parts.isEmpty() ? text->property("text").toString()
                                          : parts.join(QStringLiteral(", "))));
    }
    // The retry button's description is retryTitle's text, then ". ", then retryText's text.
    if (state == QLatin1String("incomplete"))
        objects.append(QStringLiteral("push button|Reintentar|")
                       + shownItem(QStringLiteral("retryTitle"))->property("text").toString()
                       + QStringLiteral(". ")
                       + shownItem(QStringLiteral("retryText"))->property("text").toString());

    AtSpiReader reader;
    const QList<AtSpiReader::Node> nodes = reader.read();
    // A non-empty error means the bus could not be read.
    QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
    QStringList read;
    for (const AtSpiReader::Node &node : nodes) {
        // Nodes not marked as showing are left out, so hidden pages do not satisfy a check.
        if (!node.showing)
            continue;
        // Nodes with the password-text role are written as "password text"; every other node keeps
        // its role name.
        const QString role = node.role == AtSpiReader::rolePasswordText
            ? QStringLiteral("password text")
            : node.roleName;
        // Each node becomes "role|name", or "role|name|description" when it has a description.
        read << role + QLatin1Char('|') + node.name
                + (node.description.isEmpty() ? QString() : QLatin1Char('|') + node.description);
    }
    for (const QString &expected : qAsConst(objects)) {
        const bool found = std::any_of(
            read.cbegin(), read.cend(), [&expected](const QString &entry) {
                // An exact match, or a prefix followed by '|'. So "text|Usuario" matches
                // "text|Usuario|hint" but not "text|Usuarios".
                return entry == expected || entry.startsWith(expected + QLatin1Char('|'));
            });
        QVERIFY2(found,
                 qPrintable(expected + QStringLiteral(" not read; read:\n")
                            + read.join(QLatin1Char('\n'))));
    }
    // No dialog that is showing may be read without a name.
    QVERIFY(!read.contains(QStringLiteral("dialog|")));
}

void TestViewWindow::idleWindowDrawsNothing_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("update downloading") << QStringLiteral("update");
    QTest::newRow("first download") << QStringLiteral("first");
    QTest::newRow("after a loading pop-up") << QStringLiteral("loading");
}

// Once the ring has reached its value, nothing is drawn until something changes: no hidden
// indicator or animation keeps the window rendering, which on software OpenGL costs a core.
void TestViewWindow::idleWindowDrawsNothing()
{
    QFETCH(QString, state);
    controller.setProperty("checkResult", 2);
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    QTRY_VERIFY(item("program"));
    if (state == QLatin1String("loading")) {
        QObject *loader = window->findChild<QObject *>(QStringLiteral("popupStartLoader"));
        QVERIFY(QMetaObject::invokeMethod(loader, "open"));
        // Held open 300 ms so that its transitions and indicator start and must then stop.
        QTest::qWait(300);
        QVERIFY(QMetaObject::invokeMethod(loader, "close"));
    } else {
        emit controller.signalStartDownload(state == QLatin1String("first") ? 1 : 2);
        emit controller.signalDownloadProcessValue(0.62f);
    }
    // The ring's movement (1 s) and the pop-up's transitions end.
    QTest::qWait(1800);
    QSignalSpy frames(appWindow, &QQuickWindow::frameSwapped);
    QTest::qWait(1000);
    // Not a single frame swapped in a whole idle second.
    QCOMPARE(frames.count(), 0);
}

// The arc is moved ten times a second, not at every frame the window could draw (software
// OpenGL pays for each in full). Qt 6 draws the
// ring's multisampled layer in a frame of its own: up to two frames a step.
void TestViewWindow::movingRingDrawsFewFrames()
{
    controller.setProperty("checkResult", 2);
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    QTRY_VERIFY(item("program"));
    emit controller.signalStartDownload(2);
    // 1500 ms lets the page settle before frames are counted.
    QTest::qWait(1500);

    QSignalSpy frames(appWindow, &QQuickWindow::frameSwapped);
    emit controller.signalDownloadProcessValue(0.5f);
    QTest::qWait(1000);
    // Ten steps in one second at up to two frames each makes 20, with two more allowed for slack;
    // fewer than 5 frames would mean the ring barely moved.
    QVERIFY2(frames.count() >= 5 && frames.count() <= 22,
             qPrintable(QString::number(frames.count()) + QStringLiteral(" frames in 1 s")));
    // A further pause before the window is torn down.
    QTest::qWait(300);
}

// A notice is an alert whose name is its text, announced as the bar opens: screen readers
// speak an alert's object at once, wherever the focus is.
void TestViewWindow::noticesAreAnnounced()
{
    // Recording starts before the window exists, so the alert's events are all captured.
    RecordedEvents events;
    StandInTools tools(&log);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    QVERIFY(QTest::qWaitForWindowExposed(appWindow));
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(item("popupLabel"));
    QVERIFY(alert);
    QCOMPARE(alert->role(), QAccessible::AlertMessage);
    // The alert is invisible until a notice is shown.
    QVERIFY(alert->state().invisible);

    const QString text = QStringLiteral("La contraseña no es correcta.");
    // showNotice takes its text as a QVariant.
    QVERIFY(QMetaObject::invokeMethod(appWindow, "showNotice", Q_ARG(QVariant, text)));
    QTRY_VERIFY(!alert->state().invisible);
    QCOMPARE(alert->text(QAccessible::Name), text);
    // The alert event must name the label object itself.
    QVERIFY(events.contains(QAccessible::Alert, item("popupLabel")));
    const QList<AccessibleEntry> entries = accessibleTree(appWindow);
    QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [&text](const AccessibleEntry &entry) {
        return entry.role == QAccessible::AlertMessage && entry.name == text;
    }));
}

// After the initial pack: the clean-up (operation 3) deletes ./temp/, and the update run
// started by startDownloadAt() writes its playlists there. The update must start only once
// the clean-up has ended, also when the finished() of the run that sent signalFinishCopy
// reaches the window while putVersionAmemberI() waits in its nested event loop.
void TestViewWindow::updatePlaylistsSurviveTheCleanUp()
{
    // The initial pack's playlist sits in temp; it is expected to end up in smplayer/Playlists.
    QVERIFY(QDir().mkpath(QStringLiteral("temp/pl_videos")));
    QVERIFY(QDir().mkpath(QStringLiteral("smplayer/Playlists")));
    QVERIFY(writeFile(QStringLiteral("temp/pl_videos/inicial.m3u8"), "#EXTM3U\n"));
    // Enough staging files that the clean-up is still deleting when a careless window
    // would already start the update.
    QVERIFY(QDir().mkpath(QStringLiteral("temp/media")));
    // 3000 empty files.
    for (int i = 0; i < 3000; ++i)
        QVERIFY(writeFile(QStringLiteral("temp/media/%1.part").arg(i), QByteArray()));

    // The real worker thread, since its timing against the window is what is tested.
    ToolsThread tools;
    QSignalSpy finished(&tools, &QThread::finished);
    QSignalSpy finishCopy(&tools, &ToolsThread::signalFinishCopy);

    bool cleanUpEndedBeforeUpdate = false;
    // Stays -1 if putVersionAmemberI never waited.
    int finishedDuringVersionCall = -1;
    connect(&controller, &StandInController::waiting, this, [&](const QString &call) {
        if (call == QLatin1String("putVersionAmemberI")) {
            // When the thread has not yet finished as the version call waits, the test waits up to
            // 10 s inside that call. A finished() then arrives during the call, the case the test
            // is about.
            if (finished.isEmpty())
                QVERIFY(finished.wait(10000));
            // How many runs had finished while the version call was pending.
            finishedDuringVersionCall = finished.count();
        } else if (call == QLatin1String("startDownloadAt")) {
            // True only when the worker has finished and temp has already been deleted as the
            // update starts.
            cleanUpEndedBeforeUpdate = tools.isFinished() && !QFile::exists(QStringLiteral("temp"));
            // What the real update run does first: the playlist folder's files.
            QVERIFY(QDir().mkpath(QStringLiteral("temp/pl_videos")));
            // Written after the clean-up; it must still exist at the end.
            QVERIFY(writeFile(QStringLiteral("temp/pl_videos/actualizacion.m3u8"), "#EXTM3U\n"));
        }
    });

    controller.setProperty("checkResult", 2);
    QQuickWindow *appWindow = openWindow(&tools);
    QVERIFY(appWindow);
    // A first download that finishes at once starts the worker's run on the initial pack.
    emit controller.signalStartDownload(1);
    emit controller.signalFinishedDownload(1);

    QTRY_COMPARE(finishCopy.count(), 1);
    QTRY_VERIFY(log.calls().contains(QStringLiteral("startDownloadAt()")));
    // Two runs finish: the one that sent signalFinishCopy and the clean-up.
    QTRY_COMPARE(finished.count(), 2);
    QVERIFY(finishedDuringVersionCall >= 1);
    QVERIFY(cleanUpEndedBeforeUpdate);
    // Exactly one logged call contains "Version", so the version was sent only once.
    QCOMPARE(log.calls().filter(QStringLiteral("Version")).size(), 1);
    const QStringList calls = log.calls();
    // The version call comes before the update starts.
    QVERIFY(calls.indexOf(QStringLiteral("putVersionAmemberI()"))
            < calls.indexOf(QStringLiteral("startDownloadAt()")));

    // The worker is idle at the end, before it is destroyed.
    QVERIFY(!tools.isRunning());
    QVERIFY(QFile::exists(QStringLiteral("temp/pl_videos/actualizacion.m3u8")));
    // The initial playlist was moved out of temp before the clean-up deleted it.
    QVERIFY(QFile::exists(QStringLiteral("smplayer/Playlists/inicial.m3u8")));
}

QTEST_MAIN(TestViewWindow)

#include "tst_viewwindow.moc"
