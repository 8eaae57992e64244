import QtQuick 2.10
import QtQuick.Window 2.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import Zalvo 1.0
import "popups"
import "formats.js" as Formats

ApplicationWindow {
    id: appWindow
    objectName: "appWindow"
    visible: true
    flags: Qt.Window | Qt.FramelessWindowHint
    title: "Zalvo"
    // Sized before it is first shown; screenView() gives it the same size once complete.
    // Resized after it is shown, one side at a time, an X11 window could keep an
    // intermediate size whose notification came late: 880 x 1.
    width: screenShareWidth()
    height: screenShareHeight()
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2

    property string program_name: "SMPlayer"
    property string description: "Permite reproducir playlists de videos. Fácil de usar."
    property color backGroundColor: mainControllerView.getBackgroundColor()
    property color textColor: mainControllerView.getTextColor()
    property color accentColor: mainControllerView.getAccentColor()
    property color containerColor: "#212121"
    property color popupBackGroundColor: "#b44"
    property color buttonColor: "#229954"
    property bool boolProgram: false
    property bool enableProgram: true
    property var downloadProgressValue: 0
    property string downloadTitle1: "Descargando actualización"
    property string downloadTitle2: "Puedes seguir usando los programas mientras se descarga."
    // Busy, worker runs, the clean-up wait and the home page's panel.
    property RunState runState: RunState {
        onCleanupEnded: mainControllerView.startDownloadAt()
    }
    // Files, bytes, speed and time left of the download under way; empty between downloads.
    property var downloadStatusParts: []
    // Seconds until the transfers try again after the connection was lost; 0 when none.
    property int connectionWaitSeconds: 0
    readonly property var statusLineParts: connectionWaitSeconds > 0
        ? ["Conexión perdida, reintentando en " + connectionWaitSeconds + " s…"]
        : downloadStatusParts
    property int diskSpaceNeededMb: 0
    property bool diskSpaceAtLeast: false // some sizes were unknown: the figure is a floor
    property int filesNotOnServer: 0
    property string retryTitle: ""
    property string retryText: ""
    property bool retrySignsIn: false // the membership service did not answer at start
    // The day of the last complete run, dd/MM/yyyy; empty when not known.
    property string libraryUpdated: ""
    property bool runFetchesInitialPack: false // the run began with the first download
    property string fontLoaderFuruta: textFont.name
    // Pages and pop-ups are designed for 880 x 720 (a 1920 x 1080 screen) and take every
    // size from the window through this factor, so that every screen shows them whole.
    readonly property real uiScale: width > 0 && height > 0 ? Math.min(width / 880, height / 720) : 1
    property int fontSizeH1: scaledFont(19)
    property int fontSizeH2: scaledFont(15)
    property int fontSizeH3: scaledFont(14)
    property int fontSizeH4: scaledFont(13)

    // While one is open the pages beneath take no input.
    readonly property bool modalPopupOpen: popupInitialDischarge.shown || popupChekingCredentials.shown
                                           || popupStart.shown || popupCloseProgram.shown
    // Set by the native side when the desktop session ends: nothing may hold it up.
    property bool sessionEnding: false
    // The page item that last held the keyboard focus, given back when pop-ups close.
    property var pageFocus: null

    Material.theme: Material.Dark
    Material.background: backGroundColor
    Material.accent: accentColor

    // A second login started from inside the first one's wait would nest two requests.
    property bool loginRunning: false

    FontLoader {
        id: textFont
        source: "qrc:/view/font/tt0140m_.ttf"
    }

    // Never below 9 points, the smallest size that stays legible on the smallest screens.
    function scaledFont(points) {
        return Math.max(9, Math.round(points * uiScale))
    }

    function isPageItem(item) {
        for (var parentItem = item; parentItem; parentItem = parentItem.parent) {
            if (parentItem === stackView)
                return true
        }
        return false
    }

    onActiveFocusItemChanged: {
        if (activeFocusItem && activeFocusItem !== stackView && isPageItem(activeFocusItem))
            pageFocus = activeFocusItem
    }

    function restoreFocus() {
        if (modalPopupOpen)
            return
        if (pageFocus && pageFocus.visible && pageFocus.enabled && isPageItem(pageFocus))
            pageFocus.forceActiveFocus()
        else
            stackView.forceActiveFocus()
    }

    onClosing: function(event) {
        if (!sessionEnding && runState.closeNeedsQuestion) {
            event.accepted = false
            opendPopupCloseProgram()
        }
    }

    function screenShareWidth() {
        return Screen.width / 3 + (Screen.width / 2) / 4
    }

    function screenShareHeight() {
        return Screen.height / 2 + (Screen.height / 2) / 3
    }

    function screenView() {
        appWindow.width = screenShareWidth()
        appWindow.height = screenShareHeight()
        appWindow.minimumWidth = Screen.height / 1.3
        appWindow.minimumHeight = appWindow.height
        appWindow.maximumWidth = Screen.desktopAvailableWidth - appWindow.width
        appWindow.maximumHeight = Screen.desktopAvailableHeight - appWindow.height
    }

    function minize() {
        appWindow.showMinimized()
    }

    function close() {
        Qt.quit()
    }

    function purify(value) {
        return value.replace("\t", "").replace(/ /g, "")
    }

    // Long enough to read: about 15 characters a second, never under two seconds.
    function noticeDuration(text) {
        return Math.max(2000, 1000 + 65 * text.length)
    }

    function showNotice(text) {
        popup.popMessage = text
        // A notice that replaces another keeps the running timer, as before.
        if (!popupClose.running)
            popupClose.interval = noticeDuration(text)
        popup.open()
        Accessibility.announce(popupLabel)
    }

    function loginUser(uname, pword, checked) {
        if (loginRunning)
            return
        // Only the user name is cleaned: a password is what the user typed, spaces included.
        uname = purify(uname)
        if (uname === "" && pword === "") {
            showNotice("Escribe tu usuario y tu contraseña.")
            return
        }
        if (uname === "") {
            showNotice("Falta el usuario.")
            return
        }
        if (pword === "") {
            showNotice("Falta la contraseña.")
            return
        }
        popupChekingCredentials.open()
        var code
        loginRunning = true
        try {
            code = mainControllerView.login(uname, pword, checked)
        } finally {
            loginRunning = false
        }
        switch (code) {
        case 1:
            popupChekingCredentials.close()
            showNotice("No hay conexión a internet.")
            break
        case 2:
            refreshLibraryDate()
            replaceHomePage(uname, 2)
            popupChekingCredentials.close()
            break
        case 5:
            popupChekingCredentials.close()
            showNotice("La contraseña no es correcta.")
            break
        case 6:
            popupChekingCredentials.close()
            showNotice("No hay ninguna cuenta con ese usuario.")
            break
        case 8:
            popupChekingCredentials.close()
            showNotice("El servicio de membresía no responde. Inténtalo más tarde.")
            break
        default:
            popupChekingCredentials.close()
            break
        }
    }

    function startWorker(operation) {
        runState.workerStarted()
        toolsView.setOperation(operation)
        toolsView.start()
    }

    function showRetry(title, text, signsIn) {
        retryTitle = title
        retryText = text
        retrySignsIn = signsIn
        runState.showRetry()
    }

    function showServiceUnavailable() {
        showRetry("El servicio de membresía no responde",
                  "Puedes seguir usando los programas. Pulsa Reintentar para conectarte de nuevo.",
                  true)
    }

    // "Reintentar": sign in again when the service did not answer, otherwise check and fetch
    // the content again. Hidden while anything runs; a press during the call is ignored.
    // The controller's signals during the call choose the panel that follows.
    function retry() {
        if (!runState.retryAvailable)
            return
        runState.retryPressed()
        if (!retrySignsIn) {
            mainControllerView.retryContent()
            // Nothing to check (no one signed in): the panel as it was.
            if (runState.panel === RunState.Checking && !runState.busy)
                runState.showRetry()
            return
        }
        var code = mainControllerView.loginQuery()
        if (code === 2) {
            refreshLibraryDate()
            return
        }
        switch (code) {
        case 7:
            showServiceUnavailable()
            showNotice("No hay conexión a internet. Inténtalo más tarde.")
            break
        case 8:
            showServiceUnavailable()
            showNotice("El servicio de membresía no responde. Inténtalo más tarde.")
            break
        case 5:
            pushLoginPage()
            showNotice("Tu contraseña ha cambiado. Inicia sesión de nuevo.")
            break
        case 6:
            pushLoginPage()
            showNotice("Tu usuario ha cambiado. Inicia sesión de nuevo.")
            break
        case 1:
            pushLoginPage()
            showNotice("No hay conexión a internet.")
            break
        default:
            pushLoginPage()
            break
        }
        if (runState.panel === RunState.Checking)
            runState.panel = RunState.Idle
    }

    function pushLoginPage() {
        stackView.push("qrc:/view/loginPage.qml")
    }

    function pushHomePage(uname, type) {
        stackView.push("qrc:/view/homePage.qml", { "userName": uname, "type": type })
    }

    function replaceHomePage(uname, type) {
        stackView.replace("qrc:/view/homePage.qml", { "userName": uname, "type": type })
    }

    function opendPopupCloseProgram() {
        popupCloseProgram.open()
    }

    function refreshLibraryDate() {
        libraryUpdated = mainControllerView.getLastUpdate()
    }

    // Back to the login page with no user remembered; not while content work is open.
    function signOut() {
        if (runState.closeNeedsQuestion || !mainControllerView.signOut())
            return
        runState.panel = RunState.Idle
        libraryUpdated = ""
        stackView.replace(null, "qrc:/view/loginPage.qml")
    }

    // Files the content server does not have (it answered 404): no retry fetches them
    // until the service adds them.
    // Files the server answered "not found" for: retrying cannot fetch them.
    function notOnServerText(count, alone) {
        if (alone)
            return (count === 1 ? "Un archivo no está" : Formats.spanishNumber(count, 0) + " archivos no están")
                    + " en el servidor de contenido. Reintentar no servirá hasta que el servicio lo corrija."
        return (count === 1 ? "Uno no está en el servidor de contenido: reintentarlo"
                            : Formats.spanishNumber(count, 0) + " no están en el servidor de contenido: reintentarlos")
                + " no servirá hasta que el servicio lo corrija."
    }

    function roundProgress(value) {
        return Math.round(value * 100) / 100
    }

    Component.onCompleted: {
        screenView()
        var code = mainControllerView.getCheckUserLogged()
        switch (code) {
        case 1:
            pushLoginPage()
            popupStart.close()
            showNotice("No hay conexión a internet.")
            break
        case 2:
            refreshLibraryDate()
            pushHomePage(mainControllerView.getUserName(), 2)
            popupStart.close()
            break
        case 3:
            pushLoginPage()
            popupStart.close()
            break
        case 5:
            pushLoginPage()
            popupStart.close()
            showNotice("Tu contraseña ha cambiado. Inicia sesión de nuevo.")
            break
        case 6:
            pushLoginPage()
            popupStart.close()
            showNotice("Tu usuario ha cambiado. Inicia sesión de nuevo.")
            break
        case 7:
            refreshLibraryDate()
            pushHomePage(mainControllerView.getUserName(), 7)
            popupStart.close()
            showNotice("No hay conexión a internet. El programa se abrió sin conexión.")
            break
        case 8:
            refreshLibraryDate()
            pushHomePage(mainControllerView.getUserName(), 8)
            popupStart.close()
            showServiceUnavailable()
            showNotice("El servicio de membresía no responde. El programa se abrió sin conexión.")
            break
        default:
            pushLoginPage()
            popupStart.close()
            break
        }
    }

    StackView {
        id: stackView
        objectName: "stackView"
        anchors.fill: parent
        focus: true
    }

    LazyPopup {
        id: popupInitialDischarge
        objectName: "popupInitialDischargeLoader"
        sourceComponent: PopupInitialDischarge {
            objectName: "popupInitialDischarge"
        }
    }

    LazyPopup {
        id: popupChekingCredentials
        objectName: "popupChekingCredentialsLoader"
        sourceComponent: PopupLoading {
            objectName: "popupChekingCredentials"
            text: "Comprobando credenciales…"
            closable: true
        }
    }

    LazyPopup {
        id: popupStart
        objectName: "popupStartLoader"
        sourceComponent: PopupLoading {
            objectName: "popupStart"
            text: "Iniciando, espera un momento…"
            closable: true
        }
    }

    LazyPopup {
        id: popupCloseProgram
        objectName: "popupCloseProgramLoader"
        sourceComponent: PopupClose {
            objectName: "popupCloseProgram"
        }
    }

    // Non-modal and without focus: the window stays usable while a notice shows.
    Popup {
        id: popup
        objectName: "popup"
        property alias popMessage: popupLabel.text
        x: 0
        y: appWindow.height - height
        width: appWindow.width
        height: Math.max(60 * uiScale, popupLabel.implicitHeight + 16 * uiScale)
        padding: 0
        modal: false
        focus: false
        closePolicy: Popup.CloseOnPressOutside
        background: Rectangle {
            implicitWidth: appWindow.width
            implicitHeight: 60 * uiScale
            color: popupBackGroundColor
        }
        // A Text, not a Label: a Label sets its own accessible role over the alert's.
        Text {
            id: popupLabel
            objectName: "popupLabel"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, popup.width - 40 * uiScale)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.family: fontLoaderFuruta
            font.pointSize: scaledFont(12)
            color: textColor
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        onOpened: popupClose.start()
    }

    Timer {
        id: popupClose
        objectName: "popupClose"
        interval: 2000
        repeat: false
        onTriggered: popup.close()
    }

    Connections {
        target: mainControllerView

        function onSignalOpenLoading() {
            popupStart.open()
        }

        function onSignalLogin() {
            pushLoginPage()
            popupStart.close()
            showNotice("No se pudo leer el usuario guardado. Inicia sesión de nuevo.")
        }

        function onSignalContentWork(value) {
            runState.busy = value === 1
            if (runState.busy) {
                downloadProgressValue = 0
                filesNotOnServer = 0
            }
            downloadStatusParts = []
            connectionWaitSeconds = 0
        }

        function onSignalWelcome() {
            refreshLibraryDate()
            runState.panel = RunState.Welcome
        }

        function onSignalContentComplete() {
            refreshLibraryDate()
            runFetchesInitialPack = false
            runState.panel = RunState.Finished
        }

        function onSignalConnectionWait(value) {
            connectionWaitSeconds = value
        }

        function onSignalFilesNotOnServer(value) {
            filesNotOnServer = value
        }

        function onSignalDiskSpaceShort(value, atLeast) {
            diskSpaceNeededMb = value
            diskSpaceAtLeast = atLeast
        }

        function onSignalDownloadFraction(value) {
            downloadProgressValue = roundProgress(value)
        }

        function onSignalDownloadStatus(filesDone, filesTotal, megabytes, megabytesTotal, sizeEstimated,
                                        megabytesPerSecond, secondsLeft) {
            downloadStatusParts = Formats.statusParts(filesDone, filesTotal, megabytes, megabytesTotal,
                                                      sizeEstimated, megabytesPerSecond, secondsLeft)
        }

        function onSignalContentIncomplete(value) {
            var title = runFetchesInitialPack ? "Descarga incompleta" : "Actualización incompleta"
            runFetchesInitialPack = false
            if (diskSpaceNeededMb > 0) {
                showRetry("Espacio en disco insuficiente",
                          "Se necesitan " + (diskSpaceAtLeast ? "al menos " : "")
                          + Formats.spanishNumber(diskSpaceNeededMb, 0)
                          + " MB más de espacio libre. Libera espacio y pulsa Reintentar.", false)
                diskSpaceNeededMb = 0
                return
            }
            var text
            if (value < 0)
                text = "No se pudo conectar con el servidor de contenido para saber qué falta."
            else if (value === 1)
                text = "No se pudo descargar un archivo."
            else if (value > 1)
                text = "No se pudieron descargar " + Formats.spanishNumber(value, 0) + " archivos."
            else
                text = "Parte del contenido no se pudo descargar o preparar."
            if (filesNotOnServer > 0 && filesNotOnServer === value) {
                showRetry(title, notOnServerText(filesNotOnServer, true), false)
                return
            }
            if (filesNotOnServer > 0)
                text += " " + notOnServerText(filesNotOnServer, false)
            text += " Pulsa Reintentar, o se intentará la próxima vez que abras el programa."
            showRetry(title, text, false)
        }

        function onSignalFolderNotWritable(folder) {
            showRetry("No se puede guardar el contenido",
                      "Zalvo no tiene permiso para escribir en " + folder
                      + ". Instálalo en una carpeta en la que puedas escribir, o pide ese permiso a quien administra el equipo, y pulsa Reintentar. Puedes seguir usando los programas.",
                      false)
        }

        function onSignalCheckFailed(value) {
            if (value === 2)
                showRetry("No se pudo leer tu cuenta",
                          "El servicio de membresía no responde. Puedes seguir usando los programas.",
                          false)
            else if (value === 3)
                showRetry("No se pudo leer tu cuenta",
                          "El servicio de membresía respondió, pero no se pudieron leer los datos de tu cuenta. Puedes seguir usando los programas.",
                          false)
            else
                showRetry("No se pudo comprobar si hay contenido nuevo",
                          "El servidor de contenido no responde. Puedes seguir usando los programas.",
                          false)
        }

        function onSignalFinishedProcess(value) {
            if (boolProgram) {
                boolProgram = false
                enableProgram = true
            }
        }

        function onSignalPlayerFailed(value) {
            if (value === 1)
                showNotice("No se encontró el reproductor.")
            else if (value === 2)
                showNotice("No se pudo abrir el reproductor.")
            else
                showNotice("El reproductor se cerró con un error.")
        }

        function onSignalDownloadProcessValue(value) {
            downloadProgressValue = roundProgress(value)
        }

        // Comes again at each folder's start and before the processing: the ring is left
        // to the stages.
        function onSignalStartDownload(value) {
            downloadStatusParts = []
            if (value === 1) {
                runFetchesInitialPack = true
                runState.panel = RunState.Idle
                popupInitialDischarge.open()
                downloadTitle1 = "Iniciando por primera vez"
                downloadTitle2 = "Esto puede tardar una hora o más."
            } else {
                runState.panel = RunState.Download
                downloadTitle1 = "Descargando actualización"
                downloadTitle2 = "Puedes seguir usando los programas mientras se descarga."
            }
        }

        function onSignalDownloadMusic(value) {
            downloadProgressValue = 0
            downloadTitle2 = value === 1
                    ? "Descargando canciones. Esto puede tardar una hora o más."
                    : "Descargando canciones. Puedes seguir usando los programas mientras tanto."
        }

        function onSignalDownloadVideos(value) {
            downloadProgressValue = 0
            downloadTitle2 = value === 1
                    ? "Descargando videos. Esto puede tardar una hora o más."
                    : "Descargando videos. Puedes seguir usando los programas mientras tanto."
        }

        function onSignalDownloadPlMusic(value) {
            downloadProgressValue = 0
            downloadTitle2 = value === 1
                    ? "Descargando playlists de música. Esto puede tardar varios minutos."
                    : "Descargando playlists de música. Puedes seguir usando los programas mientras tanto."
        }

        function onSignalDownloadPlVideos(value) {
            downloadProgressValue = 0
            downloadTitle2 = value === 1
                    ? "Descargando playlists de videos. Esto puede tardar varios minutos."
                    : "Descargando playlists de videos. Puedes seguir usando los programas mientras tanto."
        }

        function onSignalFinishedDownload(value) {
            downloadStatusParts = []
            connectionWaitSeconds = 0
            startWorker(value === 1 ? 1 : 2)
        }
    }

    Connections {
        target: toolsView

        function onSignalStartCopy(type) {
            downloadProgressValue = 0
            if (type === 1) {
                downloadTitle1 = "Contenido inicial descargado"
                downloadTitle2 = "Procesando el contenido. Esto puede tardar varios minutos."
            } else {
                downloadTitle1 = "Actualización descargada"
                downloadTitle2 = "Procesando la actualización."
            }
        }

        function onSignalCopyingMusic(type) {
            downloadProgressValue = 0
            downloadTitle2 = type === 1
                    ? "Añadiendo canciones nuevas. Esto puede tardar varios minutos."
                    : "Procesando la actualización: añadiendo canciones nuevas."
        }

        function onSignalCopyingVideos(type) {
            downloadProgressValue = 0
            downloadTitle2 = type === 1
                    ? "Añadiendo videos nuevos. Esto puede tardar una hora o más."
                    : "Procesando la actualización: añadiendo videos nuevos."
        }

        function onSignalProcessPlMusic(type) {
            downloadProgressValue = 0
            downloadTitle2 = type === 1
                    ? "Preparando playlists de música. Esto puede tardar varios minutos."
                    : "Procesando la actualización: preparando playlists de música."
        }

        function onSignalProcessPlVideos(type) {
            downloadProgressValue = 0
            downloadTitle2 = type === 1
                    ? "Preparando playlists de videos. Esto puede tardar varios minutos."
                    : "Procesando la actualización: preparando playlists de videos."
        }

        function onSignalCopyingPlMusic(type) {
            downloadProgressValue = 0
            downloadTitle2 = type === 1
                    ? "Añadiendo playlists de música nuevas. Esto puede tardar varios minutos."
                    : "Procesando la actualización: añadiendo o actualizando playlists de música."
        }

        function onSignalCopyingPlVideos(type) {
            downloadProgressValue = 0
            downloadTitle2 = type === 1
                    ? "Añadiendo playlists de videos nuevas. Esto puede tardar varios minutos."
                    : "Procesando la actualización: añadiendo o actualizando playlists de videos."
        }

        function onSignalCopyingProcessValue(value) {
            downloadProgressValue = roundProgress(value)
        }

        // Comes before signalFinishCopy of the same run; the controller never calls the worker.
        function onSignalPreparationFailed(value) {
            mainControllerView.notePreparationFailed(value)
        }

        // The controller answers putVersionAmember() with signalContentComplete or
        // signalContentIncomplete, which choose the panel.
        function onSignalFinishCopy(type) {
            if (type === 1) {
                popupInitialDischarge.close()
                startWorker(3)
                mainControllerView.putVersionAmemberI()
                runState.awaitCleanup()
            } else {
                startWorker(3)
                mainControllerView.putVersionAmember()
            }
        }

        function onFinished() {
            runState.workerFinished()
        }
    }
}
