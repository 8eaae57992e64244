// Renders documented states of the main window to PNG files, against the stand-ins.
// Usage: zalvo_screenshots OUTPUT_DIR [STATE...]; run on an X server (scripts/screenshots.sh).
#include "standins.h"
#include "view/windowlook.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

namespace {

// Runs the event loop for ms milliseconds, so timers, animations and queued signals progress as
// they would on screen, then returns.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One documented state: the result the start-up check gives, what happens inside that check, and
// what is done once the window is up.
struct State {
    // Copied into the controller's checkResult property, which getCheckUserLogged() and
    // loginQuery() return.
    int checkResult;
    // Runs inside the start-up call, as the real controller's signals arrive there.
    std::function<void(StandInController &)> duringStartUp;
    // Runs once the window is shown.
    std::function<void(QQuickWindow &, StandInController &, StandInTools &)> afterwards;
};

void setText(QQuickWindow &window, const char *name, const QString &text)
{
    // A missing object is ignored, so a renamed field leaves its text empty in the picture instead
    // of stopping the run.
    if (QObject *field = window.findChild<QObject *>(QLatin1String(name)))
        field->setProperty("text", text);
}

// Where Tab would leave the keyboard focus.
void focusByTab(QQuickWindow &window, const char *name)
{
    // The item receives the same focus reason as when reached with Tab.
    if (auto *item = window.findChild<QQuickItem *>(QLatin1String(name)))
        item->forceActiveFocus(Qt::TabFocusReason);
}

// The controller's answer to call, given inside that call.
void answerCall(StandInController &controller, const char *call, std::function<void()> answer)
{
    const QString name = QLatin1String(call);
    // The connection lasts as long as the controller and fires on every later call of that name,
    // not just the next one. It runs inside the call's nested loop, before the call returns.
    QObject::connect(&controller, &StandInController::waiting, &controller,
                     [answer, name](const QString &waiting) {
                         if (waiting == name)
                             answer();
                     });
}

// An update whose processing ends: the controller ends its work and answers
// putVersionAmember() with answer.
std::function<void(QQuickWindow &, StandInController &, StandInTools &)>
endUpdate(void (*answer)(StandInController &))
{
    // The answer is attached before the copy is reported started and finished and finished() is
    // emitted, so a putVersionAmember() call these lead to finds it already in place.
    return [answer](QQuickWindow &, StandInController &c, StandInTools &t) {
        // c is captured by reference; the controller lives for the whole of render(), which
        // outlasts the window and these handlers.
        answerCall(c, "putVersionAmember", [&c, answer] {
            emit c.signalContentWork(0);
            answer(c);
        });
        emit t.signalStartCopy(2);
        emit t.signalFinishCopy(2);
        emit t.finished();
    };
}

// A decision that ends at once with what ends it.
void decided(StandInController &c, const std::function<void()> &outcome)
{
    // The content-work signal goes to 1 and back to 0 before the outcome is emitted, so the
    // interface sees the work begin and end before the result arrives.
    emit c.signalContentWork(1);
    emit c.signalContentWork(0);
    outcome();
}

// Every documented state by name. std::map keeps the names sorted, so a run without names renders
// them in alphabetical order.
std::map<QString, State> states()
{
    // For states reached by start-up alone, with nothing done afterwards.
    const auto nothing = [](QQuickWindow &, StandInController &, StandInTools &) {};
    const auto updateStarts = [](StandInController &c) {
        emit c.signalOpenLoading();
        emit c.signalContentWork(1);
        emit c.signalStartDownload(2);
    };
    // Differs from updateStarts only in also announcing the video download after the download
    // starts.
    const auto updateFetchesVideos = [](StandInController &c) {
        emit c.signalOpenLoading();
        emit c.signalContentWork(1);
        emit c.signalStartDownload(2);
        emit c.signalDownloadVideos(2);
    };
    // A check that ends in signalCheckFailed(1) right after loading opens; shared by three states
    // that go on differently.
    const auto checkFails = [](StandInController &c) {
        emit c.signalOpenLoading();
        decided(c, [&c] { emit c.signalCheckFailed(1); });
    };
    // A null duringStartUp means nothing is done inside the check, and render() tests for it. No
    // entry has a null afterwards, which render() calls unconditionally.
    return {
        { QStringLiteral("login"), { 3, nullptr, nothing } },
        { QStringLiteral("home-welcome"),
          { 2,
            [](StandInController &c) {
                emit c.signalOpenLoading();
                decided(c, [&c] { emit c.signalWelcome(); });
            },
            nothing } },
        { QStringLiteral("home-download"),
          { 2, updateFetchesVideos,
            [](QQuickWindow &, StandInController &c, StandInTools &) {
                emit c.signalDownloadProcessValue(0.62f);
            } } },
        { QStringLiteral("home-long-download"),
          { 2, updateFetchesVideos,
            [](QQuickWindow &, StandInController &c, StandInTools &) {
                emit c.signalDownloadFraction(0.43f);
                emit c.signalDownloadStatus(0, 1, 452.7, 1180.0, false, 0.16, 3881);
            } } },
        { QStringLiteral("home-finished"), { 2, updateStarts, endUpdate([](StandInController &c) {
                                                 emit c.signalContentComplete();
                                             }) } },
        { QStringLiteral("home-incomplete"), { 2, updateStarts, endUpdate([](StandInController &c) {
                                                   emit c.signalContentIncomplete(3);
                                               }) } },
        { QStringLiteral("home-not-on-server"),
          { 2, updateStarts, endUpdate([](StandInController &c) {
                emit c.signalFilesNotOnServer(2);
                emit c.signalContentIncomplete(2);
            }) } },
        { QStringLiteral("home-connection-lost"),
          { 2, updateFetchesVideos,
            [](QQuickWindow &, StandInController &c, StandInTools &) {
                emit c.signalDownloadFraction(0.43f);
                emit c.signalDownloadStatus(5, 12, 154.3, 480.0, true, 2.1, 160);
                emit c.signalConnectionWait(4);
            } } },
        // The panel while a retry's check waits for the service.
        { QStringLiteral("home-checking"),
          { 2, checkFails,
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                // Unlike home-retried, no answer to retryContent is attached here, so nothing
                // emits a new outcome after the press.
                QMetaObject::invokeMethod(w.property("runState").value<QObject *>(),
                                          "retryPressed");
            } } },
        { QStringLiteral("home-retried"),
          { 2, checkFails,
            [](QQuickWindow &w, StandInController &c, StandInTools &) {
                // The answer is attached before retry is invoked, because the waiting signal of a
                // call made by retry is emitted inside invokeMethod.
                answerCall(c, "retryContent",
                           [&c] { decided(c, [&c] { emit c.signalCheckFailed(1); }); });
                QMetaObject::invokeMethod(&w, "retry");
            } } },
        { QStringLiteral("home-list-missing"),
          { 2, updateStarts,
            endUpdate([](StandInController &c) { emit c.signalContentIncomplete(-1); }) } },
        { QStringLiteral("home-disk-space-short"),
          { 2, updateStarts, endUpdate([](StandInController &c) {
                emit c.signalDiskSpaceShort(1250, true);
                emit c.signalContentIncomplete(3);
            }) } },
        { QStringLiteral("home-account-unreadable"),
          { 2,
            [](StandInController &c) {
                emit c.signalOpenLoading();
                decided(c, [&c] { emit c.signalCheckFailed(3); });
            },
            nothing } },
        { QStringLiteral("home-check-failed"), { 2, checkFails, nothing } },
        { QStringLiteral("home-service-unavailable"),
          { 8, [](StandInController &c) { emit c.signalOpenLoading(); }, nothing } },
        { QStringLiteral("initial-download"),
          { 2,
            [](StandInController &c) {
                emit c.signalOpenLoading();
                emit c.signalContentWork(1);
                emit c.signalStartDownload(1);
                emit c.signalDownloadVideos(1);
            },
            [](QQuickWindow &, StandInController &c, StandInTools &) {
                emit c.signalDownloadProcessValue(0.37f);
            } } },
        { QStringLiteral("close-confirmation"),
          { 3, nullptr,
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                // The window's function is called by name. If no such method exists, invokeMethod
                // returns false and the picture shows the window unchanged.
                QMetaObject::invokeMethod(&w, "opendPopupCloseProgram");
            } } },
        { QStringLiteral("close-during-download"),
          { 2, updateFetchesVideos,
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                QMetaObject::invokeMethod(&w, "opendPopupCloseProgram");
            } } },
        // The start-up check of a saved user, with its way out.
        { QStringLiteral("start-up-wait"),
          { 3, nullptr,
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                QMetaObject::invokeMethod(
                    w.findChild<QObject *>(QStringLiteral("popupStartLoader")), "open");
            } } },
        { QStringLiteral("keyboard-login-button"),
          { 3, nullptr,
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                // Both fields are filled before the focus moves, so the page is drawn filled in,
                // with the focus on the button.
                setText(w, "username", QStringLiteral("dj_martina"));
                setText(w, "password", QStringLiteral("secreto"));
                focusByTab(w, "loginButton");
            } } },
        { QStringLiteral("keyboard-remember-me"),
          { 3, nullptr,
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                focusByTab(w, "controlCheckBox");
            } } },
        { QStringLiteral("keyboard-recovery-link"),
          { 3, nullptr,
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                focusByTab(w, "recoveryPass");
            } } },
        { QStringLiteral("keyboard-launcher"),
          { 2,
            [](StandInController &c) {
                emit c.signalOpenLoading();
                decided(c, [&c] { emit c.signalWelcome(); });
            },
            [](QQuickWindow &w, StandInController &, StandInTools &) {
                focusByTab(w, "program");
            } } },
        { QStringLiteral("notice"),
          { 3, nullptr,
            [](QQuickWindow &w, StandInController &c, StandInTools &) {
                // Set before submit, so a login() call that the submit leads to returns 5. Each
                // render() builds a new controller, so this value never leaks into other states.
                c.setProperty("loginResult", 5);
                setText(w, "username", QStringLiteral("dj_martina"));
                setText(w, "password", QStringLiteral("secreto"));
                QMetaObject::invokeMethod(w.findChild<QObject *>(QStringLiteral("loginPage")),
                                          "submit");
            } } },
    };
}

// Builds a fresh log, controller, tools and QML engine for one state, so states never affect each
// other. It shows main.qml, applies the state, waits, and saves a PNG; it returns false if loading
// or writing fails.
bool render(const QString &name, const State &state, const QString &outputDir)
{
    CallLog log;
    StandInController controller(&log);
    StandInTools tools(&log);
    controller.setProperty("checkResult", state.checkResult);
    controller.setProperty("userName", QStringLiteral("dj_martina"));
    controller.setProperty("lastUpdate", QStringLiteral("13/12/2026"));
    // Connected before main.qml is created, since the window may call getCheckUserLogged() while
    // it is being created. The waiting signal emitted inside that call is where duringStartUp
    // runs.
    QObject::connect(&controller, &StandInController::waiting, [&](const QString &call) {
        if (call == QLatin1String("getCheckUserLogged") && state.duringStartUp)
            state.duringStartUp(controller);
    });

    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("mainControllerView"), &controller);
    engine.rootContext()->setContextProperty(QStringLiteral("toolsView"), &tools);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/view/main.qml")));
    // object is declared after engine and component, so it is destroyed first and the window never
    // outlives its engine.
    std::unique_ptr<QObject> object(component.create());
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    // Active, as in use: the focus the keyboard would see is drawn.
    window->requestActivate();
    // 1200 ms lets the start-up sequence, including the nested loops in the controller's calls,
    // run before afterwards acts.
    settle(1200);
    state.afterwards(*window, controller, tools);
    // Page transitions, pop-up transitions and the ring's animation have ended by then.
    settle(1500);
    // For output directory shots and state login, the file is shots/login.png.
    const QString path = outputDir + QLatin1Char('/') + name + QStringLiteral(".png");
    // The frame buffer's alpha is not what the screen shows: drop it.
    if (!window->grabWindow().convertToFormat(QImage::Format_RGB32).save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    // Each written path goes to standard output, one per line.
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

// Exit code 2 means a usage error or an unknown state name, 1 a failed render, and 0 that every
// requested state was written; the run stops at the first failure.
int main(int argc, char *argv[])
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 6 always scales.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
#endif
    QGuiApplication app(argc, argv);
    WindowLook::apply();

    // The program name is dropped; the first remaining argument is the output directory.
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: zalvo_screenshots OUTPUT_DIR [STATE...]\n");
        return 2;
    }
    const QString outputDir = args.takeFirst();
    // Creates the directory along with any missing parents; if that fails, it shows up later as a
    // write error in render().
    QDir().mkpath(outputDir);
    const auto all = states();
    // Without state names, every state in the table is rendered.
    if (args.isEmpty()) {
        for (const auto &entry : all)
            args.append(entry.first);
    }
    for (const QString &name : qAsConst(args)) {
        // Names are checked one at a time, so states listed before an unknown name have already
        // been written when the run stops.
        const auto found = all.find(name);
        if (found == all.end()) {
            std::fprintf(stderr, "unknown state %s\n", qPrintable(name));
            return 2;
        }
        if (!render(name, found->second, outputDir))
            return 1;
    }
    return 0;
}
