import QtQuick 2.10
import QtTest 1.2

ZalvoTestCase {
    name: "StartUp"

    function test_window_fills_its_share_of_the_screen() {
        openWindow(3)
        compare(win.width, 880)
        compare(win.height, 720)
        compare(win.x, (1920 - 880) / 2)
        compare(win.y, (1080 - 720) / 2)
        compare(win.fontLoaderFuruta, "BetecknaGS")
        compare(String(win.backGroundColor), "#2c2c2c")
        compare(String(win.accentColor), "#ff3f1f")
    }

    // The real controller emits signalOpenLoading whenever a saved user exists, before it
    // queries the membership service with it: every code but 3.
    function test_decision_data() {
        return [
            { tag: "1 service unreachable", code: 1, queried: true, page: "loginPage",
              notice: "No hay conexión a internet." },
            { tag: "2 saved user valid", code: 2, queried: true, page: "homePage", notice: "" },
            { tag: "3 no saved user", code: 3, queried: false, page: "loginPage", notice: "" },
            { tag: "5 password changed", code: 5, queried: true, page: "loginPage",
              notice: "Tu contraseña ha cambiado. Inicia sesión de nuevo." },
            { tag: "6 user name changed", code: 6, queried: true, page: "loginPage",
              notice: "Tu usuario ha cambiado. Inicia sesión de nuevo." },
            { tag: "7 offline", code: 7, queried: true, page: "homePage",
              notice: "No hay conexión a internet. El programa se abrió sin conexión." },
            { tag: "8 service unavailable", code: 8, queried: true, page: "homePage",
              notice: "El servicio de membresía no responde. El programa se abrió sin conexión." },
            { tag: "other code", code: 4, queried: false, page: "loginPage", notice: "" }
        ]
    }

    function test_decision(data) {
        var startPopupDuringCall = false
        handleWaiting("getCheckUserLogged", function() {
            if (data.queried)
                mainControllerView.signalOpenLoading()
            startPopupDuringCall = shown("popupStart")
        })
        openWindow(data.code, "dj_martina")

        compare(startPopupDuringCall, data.queried)
        waitForPage(data.page)
        compare(find("stackView").depth, 1)
        tryVerify(function() { return !shown("popupStart") })
        if (data.page === "homePage") {
            compare(currentPage().type, data.code)
            compare(currentPage().userName, "dj_martina")
            compare(pageChild("recRetry").visible, data.code === 8)
        }
        if (data.notice === "") {
            compare(find("popup").visible, false)
        } else {
            noticeShown(data.notice)
        }
        compare(callLog.calls[0], "getCheckUserLogged()")
    }

    // The service did not answer at start: Reintentar signs in again with the saved user.
    function test_service_unavailable_retry_data() {
        return [
            { tag: "answers now", code: 2, panel: false, page: "homePage", notice: "" },
            { tag: "still silent", code: 8, panel: true, page: "homePage",
              notice: "El servicio de membresía no responde. Inténtalo más tarde." },
            { tag: "password changed", code: 5, panel: false, page: "loginPage",
              notice: "Tu contraseña ha cambiado. Inicia sesión de nuevo." }
        ]
    }

    function test_service_unavailable_retry(data) {
        openWindow(8, "dj_martina")
        waitForPage("homePage")
        tryCompare(find("popup"), "visible", false, 7000)
        callLog.clear()
        mainControllerView.checkResult = data.code
        clickAndProcess(pageChild("retryButton"))
        compare(callLog.calls, ["loginQuery()"])
        waitForPage(data.page)
        if (data.page === "homePage")
            compare(pageChild("recRetry").visible, data.panel)
        if (data.notice === "")
            compare(find("popup").visible, false)
        else
            noticeShown(data.notice)
    }

    // A saved user file that cannot be opened: signalLogin arrives inside the call, and the
    // code the call returns afterwards is handled as usual.
    function test_unreadable_saved_user_data() {
        return [
            { tag: "then 3", code: 3, depth: 2, notice: "No se pudo leer el usuario guardado. Inicia sesión de nuevo." },
            { tag: "then 1", code: 1, depth: 2, notice: "No hay conexión a internet." },
            { tag: "then 5", code: 5, depth: 2, notice: "Tu contraseña ha cambiado. Inicia sesión de nuevo." }
        ]
    }

    function test_unreadable_saved_user(data) {
        var noticeDuringCall = ""
        handleWaiting("getCheckUserLogged", function() {
            mainControllerView.signalOpenLoading()
            mainControllerView.signalLogin()
            noticeDuringCall = find("popup").popMessage
        })
        openWindow(data.code)

        compare(noticeDuringCall, "No se pudo leer el usuario guardado. Inicia sesión de nuevo.")
        waitForPage("loginPage")
        compare(find("stackView").depth, data.depth)
        tryCompare(find("popupStart"), "visible", false)
        noticeShown(data.notice)

        // Return submits the form of the page on top, once.
        tryCompare(find("popup"), "visible", false, 7000)
        activate()
        pageChild("username").text = "dj"
        pageChild("password").text = "secreto"
        keyClick(Qt.Key_Return)
        compare(controllerCalls("login"), ["login(dj,secreto,true)"])
    }
}
