import QtQuick 2.10
import QtQuick.Window 2.3
import QtTest 1.2

// Opens the real main window against the stand-ins for every test function and tears it
// down afterwards. handleWaiting(call, fn) runs fn inside the stand-in's nested event loop,
// while that controller call is still running.
TestCase {
    id: testCase
    when: windowShown

    property var win: null
    property var waitingHandlers: ({})

    Connections {
        target: mainControllerView
        function onWaiting(call) {
            var handler = testCase.waitingHandlers[call]
            if (handler)
                handler()
        }
    }

    function handleWaiting(call, handler) {
        var handlers = waitingHandlers
        handlers[call] = handler
        waitingHandlers = handlers
    }

    function openWindow(checkResult, userName) {
        mainControllerView.checkResult = checkResult === undefined ? 3 : checkResult
        mainControllerView.userName = userName === undefined ? "" : userName
        var component = Qt.createComponent("qrc:/view/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null)
        verify(win !== null)
        tryCompare(win, "visible", true)
        waitForRendering(win.contentItem)
        tryVerify(function() { return !find("stackView").busy })
        return win
    }

    function activate() {
        win.requestActivate()
        tryCompare(win, "active", true)
    }

    function find(name) {
        var object = findChild(win ? win : callLog.mainWindow(), name)
        verify(object !== null, "no object named " + name)
        return object
    }

    // Whether the pop-up named name has been made (they are, when first opened) and shows.
    function shown(name) {
        var object = findChild(win ? win : callLog.mainWindow(), name)
        return object !== null && object.visible
    }

    function currentPage() {
        return find("stackView").currentItem
    }

    function pageChild(name) {
        var object = findChild(currentPage(), name)
        verify(object !== null, "no page object named " + name)
        return object
    }

    function waitForPage(name) {
        tryVerify(function() {
            var stack = find("stackView")
            return !stack.busy && stack.currentItem && stack.currentItem.objectName === name
        }, 5000, "page " + name)
    }

    // The button starts its call once the click has been delivered.
    function clickAndProcess(item) {
        mouseClick(item)
        wait(0)
    }

    function noticeShown(text) {
        var bar = find("popup")
        tryCompare(bar, "opened", true)
        compare(bar.popMessage, text)
    }

    function controllerCalls(prefix) {
        return callLog.calls.filter(function(call) { return call.indexOf(prefix) === 0 })
    }

    function cleanup() {
        waitingHandlers = {}
        if (win) {
            win.visible = false
            win.destroy()
            win = null
        }
        wait(0)
        mainControllerView.reset()
        callLog.clear()
    }
}
