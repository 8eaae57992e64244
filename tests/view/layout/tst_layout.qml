import QtQuick 2.10
import QtQuick.Window 2.3
import QtTest 1.2
import "../qml"

// Run once per screen size (tests/view/CMakeLists.txt): on each, the key items of every
// page, panel and pop-up lie inside the window, are not clipped, and do not overlap.
ZalvoTestCase {
    name: "Layout"

    readonly property string longestUpdateLine: "Descargando playlists de videos. Puedes seguir usando los programas mientras tanto."
    readonly property string longestNotice: "El servicio de membresía no responde. El programa se abrió sin conexión."

    function init() {
        mainControllerView.lastUpdate = "13/12/2026"
    }

    function test_layout_data() {
        var header = ["buttomClose", "buttomMinimizar"]
        var launcher = ["logo", "launcherTitle", "launcherHint", "program", "description",
                        "libraryUpdated", "signOutButton"]
        return [
            { tag: "login page", check: 3, root: "page",
              names: header.concat(["logo", "username", "password", "eyeButton", "controlCheckBox",
                                    "loginButton", "recoveryPass", "versionLabel"]) },
            { tag: "home, update downloading", check: 2, root: "page", setUp: function() {
                  mainControllerView.signalContentWork(1)
                  mainControllerView.signalStartDownload(2)
                  mainControllerView.signalDownloadPlVideos(2)
                  mainControllerView.signalDownloadProcessValue(0.62)
                  mainControllerView.signalDownloadStatus(11, 12, 1536, 4812.5, true, 0.5, 7500)
              }, names: header.concat(launcher, ["title1", "title2", "downloadStatus", "progressBar"]),
              roomBelow: "downloadStatus" },
            { tag: "home, connection lost", check: 2, root: "page", setUp: function() {
                  mainControllerView.signalContentWork(1)
                  mainControllerView.signalStartDownload(2)
                  mainControllerView.signalDownloadPlVideos(2)
                  mainControllerView.signalConnectionWait(15)
              }, names: header.concat(launcher, ["title1", "title2", "downloadStatus", "progressBar"]),
              roomBelow: "downloadStatus" },
            { tag: "home, update finished", check: 2, root: "page", setUp: function() {
                  mainControllerView.signalContentComplete()
              }, names: header.concat(launcher, ["finishedTitle", "finishedText"]) },
            { tag: "home, welcome", check: 2, root: "page", setUp: function() {
                  mainControllerView.signalWelcome()
              }, names: header.concat(launcher, ["welcomeText", "welcomeDetail"]) },
            { tag: "home, retry", check: 2, root: "page", setUp: function() {
                  win.runState.retryPressed() // a retry that failed again
                  win.showServiceUnavailable()
              }, names: header.concat(launcher, ["retryTitle", "retryText", "lastRetry", "retryButton"]) },
            { tag: "home, incomplete", check: 2, root: "page", setUp: function() {
                  mainControllerView.signalFilesNotOnServer(1)
                  mainControllerView.signalContentIncomplete(3)
              }, names: header.concat(launcher, ["retryTitle", "retryText", "retryButton"]) },
            { tag: "home, checking", check: 2, root: "page", setUp: function() {
                  win.runState.retryPressed()
              }, names: header.concat(launcher, ["checkingIndicator", "checkingText"]) },
            { tag: "home, offline", check: 7, root: "page", names: header.concat(launcher) },
            { tag: "first-run download", check: 2, root: "popupInitialDischarge", setUp: function() {
                  mainControllerView.signalContentWork(1)
                  mainControllerView.signalStartDownload(1)
                  mainControllerView.signalDownloadPlVideos(1)
                  mainControllerView.signalDownloadStatus(11, 12, 1536, 4812.5, true, 0.5, 7500)
              }, names: header.concat(["title1", "title2", "downloadStatus", "progressBar"]),
              roomBelow: "downloadStatus" },
            { tag: "close question", check: 3, root: "popupCloseProgram", setUp: function() {
                  win.opendPopupCloseProgram()
              }, names: ["closeQuestion", "buttonYes", "buttonNo"] },
            { tag: "close question during a download", check: 2, root: "popupCloseProgram", setUp: function() {
                  mainControllerView.signalContentWork(1)
                  win.opendPopupCloseProgram()
              }, names: ["closeQuestion", "closeConsequence", "buttonYes", "buttonNo"] },
            { tag: "start-up wait", check: 3, root: "popupStart", setUp: function() {
                  find("popupStartLoader").open()
              }, names: header.concat(["busyIndicator", "loadingLabel"]) },
            { tag: "checking credentials", check: 3, root: "popupChekingCredentials", setUp: function() {
                  find("popupChekingCredentialsLoader").open()
              }, names: header.concat(["busyIndicator", "loadingLabel"]) },
            { tag: "notice", check: 3, root: "popup", setUp: function() {
                  win.showNotice(longestNotice)
              }, names: ["popupLabel"] }
        ]
    }

    function sceneRect(item) {
        var p = item.mapToItem(null, 0, 0)
        return { x: p.x, y: p.y, width: item.width, height: item.height }
    }

    function overlaps(a, b) {
        var slack = 0.5
        return a.x < b.x + b.width - slack && b.x < a.x + a.width - slack
            && a.y < b.y + b.height - slack && b.y < a.y + a.height - slack
    }

    function isAncestor(ancestor, item) {
        for (var p = item.parent; p; p = p.parent) {
            if (p === ancestor)
                return true
        }
        return false
    }

    function rootOf(data) {
        if (data.root === "page")
            return currentPage()
        var popup = find(data.root)
        tryCompare(popup, "opened", true)
        return popup.contentItem.parent // the pop-up's item: its content and background
    }

    function describe(name, r) {
        return name + " (" + Math.round(r.x) + "," + Math.round(r.y) + " "
            + Math.round(r.width) + "x" + Math.round(r.height) + ")"
    }

    function test_layout(data) {
        openWindow(data.check, "dj_martina")
        waitForPage(data.check === 3 ? "loginPage" : "homePage")
        if (data.setUp)
            data.setUp()
        wait(400) // pop-up transitions
        var root = rootOf(data)
        var screen = Screen.width + "x" + Screen.height + ": "
        var items = []
        for (var i = 0; i < data.names.length; ++i) {
            var item = findChild(root, data.names[i])
            verify(item !== null, screen + "no item " + data.names[i])
            verify(item.visible, screen + data.names[i] + " hidden")
            items.push({ name: data.names[i], item: item, rect: sceneRect(item) })
        }
        for (i = 0; i < items.length; ++i) {
            var r = items[i].rect
            verify(r.width > 0 && r.height > 0, screen + describe(items[i].name, r) + " has no size")
            verify(r.x >= -0.5 && r.y >= -0.5 && r.x + r.width <= win.width + 0.5
                   && r.y + r.height <= win.height + 0.5,
                   screen + describe(items[i].name, r) + " outside the window " + win.width + "x" + win.height)
            var text = items[i].item.truncated !== undefined ? items[i].item
                     : items[i].item.contentItem && items[i].item.contentItem.truncated !== undefined
                       ? items[i].item.contentItem : null
            if (text) {
                verify(!text.truncated, screen + items[i].name + " is cut short")
                verify(text.contentWidth <= text.width + 1, screen + items[i].name + " is wider than its place")
            }
            for (var j = i + 1; j < items.length; ++j) {
                if (isAncestor(items[i].item, items[j].item) || isAncestor(items[j].item, items[i].item))
                    continue
                verify(!overlaps(r, items[j].rect),
                       screen + describe(items[i].name, r) + " overlaps " + describe(items[j].name, items[j].rect))
            }
        }
        // The download panels keep room for one more line of text under their titles
        // before anything else begins.
        if (data.roomBelow) {
            var below = findChild(root, data.roomBelow)
            var bottom = sceneRect(below).y + below.height + below.height / below.lineCount
            for (i = 0; i < items.length; ++i) {
                var other = items[i].rect
                if (items[i].item === below || isAncestor(items[i].item, below))
                    continue
                var beside = other.x >= sceneRect(below).x + below.width || other.x + other.width <= sceneRect(below).x
                if (!beside && other.y >= sceneRect(below).y)
                    verify(other.y >= bottom, screen + "no room for a line under " + data.roomBelow
                           + " before " + items[i].name)
            }
            verify(bottom <= win.height, screen + "no room for a line under " + data.roomBelow)
        }
    }
}
