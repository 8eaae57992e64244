import QtQuick 2.10
import QtQuick.Window 2.3
import QtTest 1.2

ZalvoTestCase {
    name: "Login"

    function init() {
        openWindow(3)
        waitForPage("loginPage")
    }

    function fill(user, password) {
        pageChild("username").text = user
        pageChild("password").text = password
    }

    function test_purify_data() {
        return [
            { tag: "spaces everywhere", input: " dj  mar tina ", output: "djmartina" },
            { tag: "first tab only", input: "\tdj\tmartina", output: "dj\tmartina" },
            { tag: "two tabs keep the second", input: "a\t\tb", output: "a\tb" },
            { tag: "line break stays", input: "a b\nc", output: "ab\nc" },
            { tag: "non-breaking space stays", input: "a\u00a0b c", output: "a\u00a0bc" },
            { tag: "only spaces", input: "   ", output: "" }
        ]
    }

    function test_purify(data) {
        compare(win.purify(data.input), data.output)
    }

    // Spaces make a user name empty, never a password: a password is what was typed.
    function test_empty_fields_data() {
        return [
            { tag: "both empty", user: "", password: "", notice: "Escribe tu usuario y tu contraseña." },
            { tag: "user spaces, password empty", user: "   ", password: "", notice: "Escribe tu usuario y tu contraseña." },
            { tag: "user empty", user: "", password: "secreto", notice: "Falta el usuario." },
            { tag: "user spaces", user: "  ", password: "secreto", notice: "Falta el usuario." },
            { tag: "user spaces, password spaces", user: "  ", password: " ", notice: "Falta el usuario." },
            { tag: "password empty", user: "dj", password: "", notice: "Falta la contraseña." }
        ]
    }

    function test_empty_fields(data) {
        fill(data.user, data.password)
        clickAndProcess(pageChild("loginButton"))
        noticeShown(data.notice)
        compare(controllerCalls("login").length, 0)
        verify(!shown("popupChekingCredentials"))
    }

    function test_result_data() {
        return [
            { tag: "1 unreachable", code: 1, page: "loginPage", notice: "No hay conexión a internet." },
            { tag: "2 accepted", code: 2, page: "homePage", notice: "" },
            { tag: "5 wrong password", code: 5, page: "loginPage", notice: "La contraseña no es correcta." },
            { tag: "6 unknown user", code: 6, page: "loginPage", notice: "No hay ninguna cuenta con ese usuario." },
            { tag: "8 service unavailable", code: 8, page: "loginPage",
              notice: "El servicio de membresía no responde. Inténtalo más tarde." }
        ]
    }

    function test_result(data) {
        mainControllerView.loginResult = data.code
        var checkingDuringCall = false
        handleWaiting("login", function() {
            checkingDuringCall = find("popupChekingCredentials").visible
        })
        fill(" dj mar\ttina", "se creto ")
        clickAndProcess(pageChild("loginButton"))

        verify(checkingDuringCall)
        compare(controllerCalls("login"), ["login(djmartina,se creto ,true)"])
        waitForPage(data.page)
        tryCompare(find("popupChekingCredentials"), "visible", false)
        if (data.page === "homePage") {
            compare(find("stackView").depth, 1)
            compare(currentPage().userName, "djmartina")
            compare(currentPage().type, 2)
            tryCompare(pageChild("welcomeText"), "text", "Bienvenido, djmartina")
            compare(find("popup").visible, false)
        } else {
            noticeShown(data.notice)
            compare(pageChild("username").text, " dj mar\ttina")
            compare(pageChild("password").text, "se creto ")
            verify(pageChild("controlCheckBox").checked)
        }
    }

    function test_password_keeps_spaces_data() {
        return [
            { tag: "inner space", password: "se creto" },
            { tag: "leading and trailing spaces", password: " secreto " },
            { tag: "only spaces", password: "   " },
            { tag: "tab", password: "\tclave\t" }
        ]
    }

    function test_password_keeps_spaces(data) {
        fill("dj", data.password)
        clickAndProcess(pageChild("loginButton"))
        compare(controllerCalls("login"), ["login(dj," + data.password + ",true)"])
    }

    function test_unchecked_remember_me_passes_false() {
        var box = pageChild("controlCheckBox")
        verify(box.checked)
        clickAndProcess(box)
        verify(!box.checked)
        fill("dj", "secreto")
        clickAndProcess(pageChild("loginButton"))
        compare(controllerCalls("login"), ["login(dj,secreto,false)"])
    }

    function test_keys_submit_data() {
        return [
            { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
            { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier },
            { tag: "Enter", key: Qt.Key_Enter, modifiers: Qt.NoModifier }
        ]
    }

    function test_keys_submit(data) {
        mainControllerView.loginResult = 5
        activate()
        fill("dj", "secreto")
        clickAndProcess(pageChild("password"))
        keyClick(data.key, data.modifiers)
        compare(controllerCalls("login"), ["login(dj,secreto,true)"])
        noticeShown("La contraseña no es correcta.")
    }

    // The controller's login waits in a nested event loop; nothing may start a second one.
    function test_submission_during_login_is_ignored() {
        mainControllerView.loginResult = 5
        activate()
        fill("dj", "secreto")
        handleWaiting("login", function() {
            win.loginUser("otro", "clave", true)
            keyClick(Qt.Key_Return)
            clickAndProcess(pageChild("loginButton"))
        })
        clickAndProcess(pageChild("loginButton"))
        compare(controllerCalls("login"), ["login(dj,secreto,true)"])
        noticeShown("La contraseña no es correcta.")

        // Once the call has returned the form submits again.
        tryCompare(find("popup"), "visible", false, 7000)
        clickAndProcess(pageChild("loginButton"))
        compare(controllerCalls("login").length, 2)
    }

    function test_password_revealed_only_while_eye_held() {
        var field = pageChild("password")
        var eye = pageChild("eyeButton")
        compare(field.echoMode, TextInput.Password)
        compare(field.passwordCharacter, "\u2022")
        compare(field.passwordMaskDelay, 1000)
        mousePress(eye)
        compare(field.echoMode, TextInput.Normal)
        mouseRelease(eye)
        compare(field.echoMode, TextInput.Password)
    }

    function test_hover_tint_data() {
        return [
            { tag: "close", name: "buttomClose", icon: "qrc:/view/img/close-window.png" },
            { tag: "minimize", name: "buttomMinimizar", icon: "qrc:/view/img/minimize-window.png" },
            { tag: "eye", name: "eyeButton", icon: "qrc:/view/img/seeable.png" }
        ]
    }

    // The icon is drawn solid while the pointer is over its button, and only then.
    function test_hover_tint(data) {
        var button = pageChild(data.name)
        var tint = findChild(button, "hoverTint")
        compare(tint.visible, false)
        compare(String(tint.source), "")
        mouseMove(button, button.width / 2, button.height / 2)
        tryCompare(tint, "visible", true)
        compare(String(tint.source), data.icon)
        compare(tint.opacity, 1)
        compare(tint.status, Image.Ready)
        mouseMove(pageChild("logo"), 1, 1)
        tryCompare(tint, "visible", false)
    }

    // In the window's type, clear of its edges.
    function test_version_label() {
        var label = pageChild("versionLabel")
        compare(label.text, "versión 1.52.4")
        compare(label.font.family, win.fontLoaderFuruta)
        var corner = label.mapToItem(win.contentItem, label.width, label.height)
        verify(win.width - corner.x >= 8, win.width - corner.x)
        verify(win.height - corner.y >= 4, win.height - corner.y)
    }

    // A keyboard user types at once, without a Tab first.
    function test_opens_with_the_user_name_focused() {
        activate()
        var field = pageChild("username")
        compare(win.activeFocusItem, field)
        // Its name stays shown in it while it is empty, focus or not.
        verify(findChild(field, "placeholder").visible)
        keyClick(Qt.Key_D)
        compare(field.text, "d")
        verify(!findChild(field, "placeholder").visible)
    }

    function test_header_buttons_out_of_tab_chain() {
        activate()
        clickAndProcess(pageChild("username"))
        var visited = []
        for (var i = 0; i < 5; ++i) {
            visited.push(win.activeFocusItem.objectName)
            keyClick(Qt.Key_Tab)
        }
        compare(visited, ["username", "password", "controlCheckBox", "loginButton", "recoveryPass"])
        compare(win.activeFocusItem.objectName, "username")
        for (var name of ["buttomClose", "buttomMinimizar", "eyeButton"])
            compare(pageChild(name).focusPolicy, Qt.NoFocus)
    }

    function test_header_buttons() {
        clickAndProcess(pageChild("buttomClose"))
        tryCompare(find("popupCloseProgram"), "opened", true)
        clickAndProcess(find("buttonNo"))
        tryCompare(find("popupCloseProgram"), "visible", false)

        clickAndProcess(pageChild("buttomMinimizar"))
        tryCompare(win, "visibility", Window.Minimized)
        win.showNormal()
    }

    function test_recovery_link_opens_browser() {
        fill("dj", "")
        var link = pageChild("recoveryPass")
        clickAndProcess(link)
        tryVerify(function() { return controllerCalls("openUrl").length === 1 })
        compare(controllerCalls("openUrl"), ["openUrl(" + expectedRecoveryUrl + ")"])
        compare(currentPage().objectName, "loginPage")
        compare(pageChild("username").text, "dj")
        compare(find("popup").visible, false)
    }

    function test_recovery_link_keys_data() {
        return [
            { tag: "Return", key: Qt.Key_Return },
            { tag: "Space", key: Qt.Key_Space }
        ]
    }

    // From the keyboard the link opens the page like a click; Return does not submit.
    function test_recovery_link_keys(data) {
        activate()
        fill("dj", "secreto")
        pageChild("recoveryPass").forceActiveFocus(Qt.TabFocusReason)
        keyClick(data.key)
        tryVerify(function() { return controllerCalls("openUrl").length === 1 })
        compare(controllerCalls("openUrl"), ["openUrl(" + expectedRecoveryUrl + ")"])
        compare(controllerCalls("login").length, 0)
    }

    // The loading pop-up holds the keyboard during the call; afterwards the focus is back
    // in the field the user typed in, and typing goes on there while the notice shows.
    function test_focus_returns_after_a_notice() {
        mainControllerView.loginResult = 5
        activate()
        fill("dj", "secreto")
        var field = pageChild("password")
        clickAndProcess(field)
        keyClick(Qt.Key_End)
        var textDuringCall = ""
        handleWaiting("login", function() {
            keyClick(Qt.Key_Q)
            textDuringCall = field.text
        })
        keyClick(Qt.Key_Return)
        compare(textDuringCall, "secreto")
        noticeShown("La contraseña no es correcta.")
        tryVerify(function() { return win.activeFocusItem === field })
        keyClick(Qt.Key_X)
        compare(field.text, "secretox")
        verify(find("popup").visible)
    }
}
