import QtQuick 2.10
import QtTest 1.2

ZalvoTestCase {
    name: "Keyboard"

    function openLoginPage() {
        openWindow(3)
        waitForPage("loginPage")
        activate()
    }

    function openQuestion() {
        clickAndProcess(pageChild("buttomClose"))
        tryCompare(find("popupCloseProgram"), "opened", true)
    }

    // Keys typed while the close question is open never reach the page beneath.
    function test_typing_does_not_pass_through_the_question() {
        openLoginPage()
        var field = pageChild("username")
        clickAndProcess(field)
        keyClick(Qt.Key_N)
        keyClick(Qt.Key_A)
        openQuestion()
        keyClick(Qt.Key_X)
        keyClick(Qt.Key_Y)
        keyClick(Qt.Key_Z)
        keyClick(Qt.Key_Return, Qt.NoModifier) // "No" has the focus: it answers
        tryCompare(find("popupCloseProgram"), "visible", false)
        compare(field.text, "na")
        verify(pageChild("controlCheckBox").checked)
        compare(controllerCalls("login").length, 0)
        // The focus is back where it was.
        keyClick(Qt.Key_D)
        compare(field.text, "nad")
    }

    function test_question_keys_data() {
        return [
            { tag: "Escape", keys: [Qt.Key_Escape] },
            { tag: "Return on No", keys: [Qt.Key_Return] },
            { tag: "Enter on No", keys: [Qt.Key_Enter] },
            { tag: "Space on No", keys: [Qt.Key_Space] },
            { tag: "Tab Tab Space", keys: [Qt.Key_Tab, Qt.Key_Tab, Qt.Key_Space] },
            { tag: "Tab Escape", keys: [Qt.Key_Tab, Qt.Key_Escape] }
        ]
    }

    // Each of these means "No": the question closes and the program goes on.
    function test_question_keys(data) {
        openLoginPage()
        openQuestion()
        compare(win.activeFocusItem, find("buttonNo"))
        for (var i = 0; i < data.keys.length; ++i)
            keyClick(data.keys[i])
        tryCompare(find("popupCloseProgram"), "visible", false)
        verify(win.visible)
    }

    function test_tab_moves_between_the_answers() {
        openLoginPage()
        openQuestion()
        var visited = []
        for (var i = 0; i < 4; ++i) {
            visited.push(win.activeFocusItem.objectName)
            keyClick(Qt.Key_Tab)
        }
        compare(visited, ["buttonNo", "buttonYes", "buttonNo", "buttonYes"])
        keyClick(Qt.Key_Backtab)
        compare(win.activeFocusItem.objectName, "buttonYes")
        // Opened again, the focus starts on "No" again.
        keyClick(Qt.Key_Escape)
        tryCompare(find("popupCloseProgram"), "visible", false)
        openQuestion()
        compare(win.activeFocusItem.objectName, "buttonNo")
    }

    // The question over the first-run pop-up, and back to it with the keyboard.
    function test_question_over_initial_download() {
        openWindow(2, "dj")
        waitForPage("homePage")
        activate()
        mainControllerView.signalStartDownload(1)
        var initial = find("popupInitialDischarge")
        tryCompare(initial, "opened", true)
        clickAndProcess(findChild(initial.contentItem, "buttomClose"))
        tryCompare(find("popupCloseProgram"), "opened", true)
        compare(win.activeFocusItem, find("buttonNo"))
        keyClick(Qt.Key_Escape)
        tryCompare(find("popupCloseProgram"), "visible", false)
        verify(initial.opened)
        // Keys still stop at the first-run pop-up.
        keyClick(Qt.Key_Space)
        compare(callLog.calls.indexOf("startProgram()"), -1)
    }

    // While a sign-in waits, the window's buttons stay usable on the loading pop-up.
    function test_close_button_during_sign_in() {
        openLoginPage()
        pageChild("username").text = "dj"
        pageChild("password").text = "secreto"
        var questionOpened = false
        var typedDuringCall = ""
        handleWaiting("login", function() {
            var loading = find("popupChekingCredentials")
            var close = findChild(loading.contentItem, "buttomClose")
            verify(close.visible)
            clickAndProcess(close)
            tryCompare(find("popupCloseProgram"), "opened", true)
            questionOpened = true
            keyClick(Qt.Key_Escape)
            tryCompare(find("popupCloseProgram"), "visible", false)
            keyClick(Qt.Key_Q)
            typedDuringCall = pageChild("username").text
        })
        clickAndProcess(pageChild("loginButton"))
        verify(questionOpened)
        compare(typedDuringCall, "dj")
        waitForPage("homePage")
    }

    // The start-up check can wait 30 s for a silent service: it has the same way out.
    function test_close_button_during_start_up() {
        var questionOpened = false
        handleWaiting("getCheckUserLogged", function() {
            mainControllerView.signalOpenLoading()
            var start = find("popupStart")
            tryCompare(start, "opened", true)
            var close = findChild(start.contentItem, "buttomClose")
            verify(close.visible)
            clickAndProcess(close)
            tryCompare(find("popupCloseProgram"), "opened", true)
            questionOpened = true
            clickAndProcess(find("buttonNo"))
            tryCompare(find("popupCloseProgram"), "visible", false)
        })
        openWindow(2, "dj")
        verify(questionOpened)
        waitForPage("homePage")
    }

    // Tab focus changes pixels on every focusable item, so the user sees where Space goes.
    function test_focus_is_visible_data() {
        return [
            { tag: "user name", page: "login", name: "username" },
            { tag: "check box", page: "login", name: "controlCheckBox" },
            { tag: "login button", page: "login", name: "loginButton" },
            { tag: "recovery link", page: "login", name: "recoveryPass" },
            { tag: "launcher", page: "home", name: "program" },
            { tag: "retry", page: "retry", name: "retryButton" },
            { tag: "yes", page: "question", name: "buttonYes" },
            { tag: "no", page: "question", name: "buttonNo" }
        ]
    }

    function test_focus_is_visible(data) {
        if (data.page === "login") {
            openLoginPage()
        } else {
            openWindow(2, "dj")
            waitForPage("homePage")
            activate()
            if (data.page === "retry")
                win.showServiceUnavailable()
        }
        var item
        if (data.page === "question") {
            win.opendPopupCloseProgram()
            tryCompare(find("popupCloseProgram"), "opened", true)
            item = find(data.name)
        } else {
            item = pageChild(data.name)
        }
        // Once the transitions end: a page that shows gives its first field the focus.
        wait(400)
        if (data.page === "question") {
            // The other answer holds the focus while the unfocused picture is taken.
            find(data.name === "buttonNo" ? "buttonYes" : "buttonNo").forceActiveFocus(Qt.TabFocusReason)
        } else {
            // Off every control: a scope above the page would hand it back to its field.
            createTemporaryObject(focusSink, win.contentItem).forceActiveFocus()
        }
        verify(!item.activeFocus)
        var before = grabImage(win.contentItem)
        verify(!differsWithin(before, grabImage(win.contentItem), item), "a still picture")
        item.forceActiveFocus(Qt.TabFocusReason)
        verify(item.activeFocus)
        // The focus frame may take a frame or two to be drawn (Qt 6): looked at until it is.
        tryVerify(function() { return differsWithin(before, grabImage(win.contentItem), item) },
                  2000, data.name + " looks the same with the keyboard focus")
    }

    Component {
        id: focusSink
        Item {}
    }

    function stackViewFocus() {
        find("stackView").forceActiveFocus()
    }

    // grabImage crops by an item's own x and y, so whole-window pictures are compared over
    // the item's place in the window.
    function differsWithin(before, after, item) {
        var origin = item.mapToItem(null, 0, 0)
        var left = Math.max(0, Math.floor(origin.x))
        var top = Math.max(0, Math.floor(origin.y))
        var right = Math.min(before.width, Math.ceil(origin.x + item.width))
        var bottom = Math.min(before.height, Math.ceil(origin.y + item.height))
        for (var y = top; y < bottom; ++y) {
            for (var x = left; x < right; ++x) {
                if (String(before.pixel(x, y)) !== String(after.pixel(x, y)))
                    return true
            }
        }
        return false
    }
}
