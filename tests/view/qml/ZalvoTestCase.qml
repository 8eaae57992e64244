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
        waitForLayout()
        return win
    }

    function activate() {
        win.requestActivate()
        tryCompare(win, "active", true)
    }

    // The window under test, also while it is being made (win is set once it has been).
    function mainWindow() {
        return win ? win : callLog.mainWindow()
    }

    function find(name) {
        var object = findChild(mainWindow(), name)
        verify(object !== null, "no object named " + name)
        return object
    }

    // Whether the pop-up named name has been made (they are, when first opened) and shows.
    function shown(name) {
        var object = findChild(mainWindow(), name)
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
        waitForLayout()
    }

    // A rendered frame does not mean a laid-out window: the frame may have been prepared
    // before the page or pop-up was made. Until its positioners have run, its items stand
    // where a click would miss them.
    function waitForLayout() {
        tryVerify(function() { return !polishPending(mainWindow().contentItem.parent) }, 5000,
                  "layout still pending")
    }

    function polishPending(item) {
        if (isPolishScheduled(item))
            return true
        for (var i = 0; i < item.children.length; ++i) {
            if (polishPending(item.children[i]))
                return true
        }
        return false
    }

    // Clicks where the item is shown; the button starts its call once the click has been
    // delivered.
    function clickAndProcess(item) {
        waitForLayout()
        mouseClick(item)
        wait(0)
    }

    function noticeShown(text) {
        var bar = find("popup")
        tryCompare(bar, "opened", true)
        compare(bar.popMessage, text)
    }

    // The same colour, give or take what blending and rounding leave.
    function colorNear(color, expected) {
        return Math.abs(color.r - expected.r) < 0.02 && Math.abs(color.g - expected.g) < 0.02
                && Math.abs(color.b - expected.b) < 0.02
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
