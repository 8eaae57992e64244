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
        win.showNotice("Datos erroneos o faltantes!")
        var bar = find("popup")
        tryCompare(bar, "opened", true)
        compare(bar.x, 0)
        compare(bar.y, win.height - 60)
        compare(bar.width, win.width)
        compare(bar.height, 60)
        verify(bar.modal)
        compare(bar.closePolicy, Popup.CloseOnPressOutside)
        compare(find("popupClose").interval, 2000)
        compare(find("popupClose").repeat, false)
    }

    // A second notice while the bar is open replaces the text; the timer of the first
    // opening keeps running and closes the bar.
    function test_second_notice_does_not_restart_timer() {
        var bar = find("popup")
        var timer = find("popupClose")
        win.showNotice("Nombre de Usuario faltantes!")
        tryCompare(bar, "opened", true)
        verify(timer.running)
        compare(timerRunningSpy.count, 1)

        win.showNotice("Contraseña faltantes!")
        compare(bar.popMessage, "Contraseña faltantes!")
        verify(bar.opened)
        verify(timer.running)
        compare(timerRunningSpy.count, 1)

        timerTriggeredSpy.wait(3000)
        compare(timerTriggeredSpy.count, 1)
        tryCompare(bar, "visible", false)
        verify(!timer.running)
    }

    // Closed early by a press outside, then opened again while the first timer still runs:
    // that timer closes the new notice.
    function test_reopened_notice_closes_with_running_timer() {
        var bar = find("popup")
        var timer = find("popupClose")
        win.showNotice("Datos erroneos o faltantes!")
        tryCompare(bar, "opened", true)

        mouseClick(win.contentItem, 100, 100)
        tryCompare(bar, "visible", false)
        verify(timer.running)

        win.showNotice("Contraseña incorrecta!")
        tryCompare(bar, "opened", true)
        verify(timer.running)
        compare(timerRunningSpy.count, 1)

        timerTriggeredSpy.wait(3000)
        tryCompare(bar, "visible", false)
        compare(timerRunningSpy.count, 2)
    }

    function test_press_outside_only_closes_bar() {
        var bar = find("popup")
        pageChild("username").text = "dj"
        pageChild("password").text = "secreto"
        win.showNotice("Datos erroneos o faltantes!")
        tryCompare(bar, "opened", true)

        mouseClick(pageChild("loginButton"))
        tryCompare(bar, "visible", false)
        compare(controllerCalls("login").length, 0)
    }
}
