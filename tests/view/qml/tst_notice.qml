import QtQuick 2.10
import QtQuick.Controls 2.2
import QtTest 1.2

ZalvoTestCase {
    name: "Notice"

    SignalSpy {
        id: timerRunningSpy
        signalName: "runningChanged"
    }

    SignalSpy {
        id: timerTriggeredSpy
        signalName: "triggered"
    }

    function init() {
        openWindow(3)
        waitForPage("loginPage")
        timerRunningSpy.clear()
        timerTriggeredSpy.clear()
        timerRunningSpy.target = find("popupClose")
        timerTriggeredSpy.target = find("popupClose")
    }

    function test_bar_geometry() {
        win.showNotice("Escribe tu usuario y tu contraseña.")
        var bar = find("popup")
        tryCompare(bar, "opened", true)
        compare(bar.x, 0)
        compare(bar.y, win.height - 60)
        compare(bar.width, win.width)
        compare(bar.height, 60)
        verify(!bar.modal)
        verify(!bar.focus)
        compare(bar.closePolicy, Popup.CloseOnPressOutside)
        compare(find("popupClose").repeat, false)
        compare(find("popupLabel").font.family, win.fontLoaderFuruta)
    }

    // Measured, not only configured: the bar stays for the time its text needs to be read,
    // never less than two seconds.
    function test_display_time_data() {
        return [
            { tag: "short", text: "Falta la contraseña.", shown: 2000 },
            { tag: "long", text: "No hay conexión a internet. El programa se abrió sin conexión.",
              shown: 1000 + 65 * 62 }
        ]
    }

    function test_display_time(data) {
        var bar = find("popup")
        win.showNotice(data.text)
        tryCompare(bar, "opened", true)
        var opened = Date.now()
        timerTriggeredSpy.wait(data.shown + 1500)
        var elapsed = Date.now() - opened
        verify(elapsed >= data.shown - 50, "closed after " + elapsed + " ms")
        verify(elapsed <= data.shown + 600, "closed after " + elapsed + " ms")
        tryCompare(bar, "visible", false)
    }

    // A second notice while the bar is open replaces the text; the timer of the first
    // opening keeps running and closes the bar.
    function test_second_notice_does_not_restart_timer() {
        var bar = find("popup")
        var timer = find("popupClose")
        win.showNotice("Falta el usuario.")
        tryCompare(bar, "opened", true)
        verify(timer.running)
        compare(timerRunningSpy.count, 1)

        win.showNotice("Falta la contraseña.")
        compare(bar.popMessage, "Falta la contraseña.")
        verify(bar.opened)
        verify(timer.running)
        compare(timerRunningSpy.count, 1)

        timerTriggeredSpy.wait(5000)
        compare(timerTriggeredSpy.count, 1)
        tryCompare(bar, "visible", false)
        verify(!timer.running)
    }

    // Closed early by a press outside, then opened again while the first timer still runs:
    // that timer closes the new notice.
    function test_reopened_notice_closes_with_running_timer() {
        var bar = find("popup")
        var timer = find("popupClose")
        win.showNotice("Escribe tu usuario y tu contraseña.")
        tryCompare(bar, "opened", true)

        mouseClick(win.contentItem, 100, 100)
        tryCompare(bar, "visible", false)
        verify(timer.running)

        win.showNotice("La contraseña no es correcta.")
        tryCompare(bar, "opened", true)
        verify(timer.running)
        compare(timerRunningSpy.count, 1)

        timerTriggeredSpy.wait(5000)
        tryCompare(bar, "visible", false)
        compare(timerRunningSpy.count, 2)
    }

    // The bar blocks nothing: a press outside closes it and reaches the page too.
    function test_press_outside_closes_bar_and_reaches_page() {
        var bar = find("popup")
        pageChild("username").text = "dj"
        pageChild("password").text = "secreto"
        win.showNotice("Escribe tu usuario y tu contraseña.")
        tryCompare(bar, "opened", true)

        clickAndProcess(pageChild("loginButton"))
        tryCompare(bar, "visible", false)
        compare(controllerCalls("login").length, 1)
    }

    function test_keys_reach_page_while_bar_shows() {
        activate()
        var field = pageChild("username")
        clickAndProcess(field)
        win.showNotice("Falta el usuario.")
        tryCompare(find("popup"), "opened", true)
        compare(win.activeFocusItem, field)
        keyClick(Qt.Key_D)
        keyClick(Qt.Key_J)
        compare(field.text, "dj")
        verify(find("popup").visible)
    }
}
