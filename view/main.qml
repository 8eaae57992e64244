import QtQuick 2.10
import QtQuick.Window 2.3
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import "popups"

ApplicationWindow {
    id: appWindow
    objectName: "appWindow"
    visible: true
    flags: Qt.Window | Qt.FramelessWindowHint
    x: (Screen.width - width) / 2
    y: (Screen.height - height) / 2

    property string program_name: "SMPlayer"
    property string description: "Permite reproducir playlists de videos. Simple y sencillo de utilizar."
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
    property string downloadTitle2: "Puedes acceder a los programas mientras se descargan las actualizaciones."
    property bool recDownloadInProcessVisible: false
    property bool recDownloadInProcessFinishVisible: false
    property bool recOkVisible: false
    // The panel that says content could not be checked or is incomplete, with "Reintentar".
    // Files, bytes, speed and time left of the download under way; empty between downloads.
    property string downloadStatusText: ""
    property int diskSpaceNeededMb: 0
    property bool recRetryVisible: false
    property string retryTitle: ""
    property string retryText: ""
    property bool retrySignsIn: false // the membership service did not answer at start
    property bool contentWorkActive: false // a version check or run is under way
    property int workerRunsPending: 0 // worker runs started and not yet finished
    readonly property bool retryAvailable: recRetryVisible && !contentWorkActive
                                           && workerRunsPending === 0
    property string fontLoaderFuruta: textFont.name
    property int fontSizeH1: 19
    property int fontSizeH2: 15
    property int fontSizeH3: 14
    property int fontSizeH4: 13

    Material.theme: Material.Dark
    Material.background: backGroundColor
    Material.accent: accentColor

    // A second login started from inside the first one's wait would nest two requests.
    property bool loginRunning: false

    // After the initial pack the update run writes into the staging folder, so it must not
    // start before the clean-up that deletes that folder has ended. Both runs' finished()
    // reach the window queued and in order: the run that sent signalFinishCopy ends first
    // (setOperation waits for it before the clean-up starts), the clean-up second.
    property int cleanupFinishesAwaited: 0
    property bool updateAwaitingCleanup: false

    FontLoader {
        id: textFont
        source: "qrc:/view/font/tt0140m_.ttf"
    }

    function screenView() {
        appWindow.width = Screen.width / 3 + (Screen.width / 2) / 4
        appWindow.height = Screen.height / 2 + (Screen.height / 2) / 3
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

    function showNotice(text) {
        popup.popMessage = text
        popup.open()
    }

    function loginUser(uname, pword, checked) {
        if (loginRunning)
            return
        uname = purify(uname)
        pword = purify(pword)
        if (uname === "" && pword === "") {
            showNotice("Datos erroneos o faltantes!")
            return
        }
        if (uname === "") {
            showNotice("Nombre de Usuario faltantes!")
            return
        }
        if (pword === "") {
            showNotice("Contraseña faltantes!")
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
            showNotice("Error de conexion a internet!")
            break
        case 2:
            replaceHomePage(uname, 2)
            popupChekingCredentials.close()
            break
        case 5:
            popupChekingCredentials.close()
            showNotice("Contraseña incorrecta!")
            break
        case 6:
            popupChekingCredentials.close()
            showNotice("Nombre de Usuario incorrecto!")
            break
        case 8:
            popupChekingCredentials.close()
            showNotice("El servicio de membresía no responde, inténtalo más tarde.")
            break
        default:
            popupChekingCredentials.close()
            break
        }
    }

    function startWorker(operation) {
        workerRunsPending += 1
        toolsView.setOperation(operation)
        toolsView.start()
    }

    function showRetry(title, text, signsIn) {
        recOkVisible = false
        recDownloadInProcessVisible = false
        recDownloadInProcessFinishVisible = false
        retryTitle = title
        retryText = text
        retrySignsIn = signsIn
        recRetryVisible = true
    }

    function showServiceUnavailable() {
        showRetry("El servicio de membresía no responde",
                  "Puedes seguir utilizando los programas. Pulsa Reintentar para conectarte de nuevo.",
                  true)
    }

    // "Reintentar": sign in again when the service did not answer, otherwise check and fetch
    // the content again. Hidden while anything runs; a press during the call is ignored.
    // The controller's signals during the call choose the panel that follows.
    function retry() {
        if (!retryAvailable)
            return
        contentWorkActive = true
        recRetryVisible = false
        if (!retrySignsIn) {
            mainControllerView.retryContent()
            return
        }
        var code = mainControllerView.loginQuery()
        if (code === 2)
            return
        contentWorkActive = false
        switch (code) {
        case 7:
            showServiceUnavailable()
            showNotice("Error de conexion a internet, se inicio sin conexion a internet!")
            break
        case 8:
            showServiceUnavailable()
            showNotice("El servicio de membresía no responde, inténtalo más tarde.")
            break
        case 5:
            pushLoginPage()
            showNotice("Contraseña modificada, debes loguear nuevamente!")
            break
        case 6:
            pushLoginPage()
            showNotice("Nombre de usuario modificado, debes loguear nuevamente!")
            break
        case 1:
            pushLoginPage()
            showNotice("Error de conexion a internet!")
            break
        default:
            pushLoginPage()
            break
        }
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

    // "1.234,5": Spanish grouping and decimal comma.
    function spanishNumber(value, decimals) {
        return Number(value).toLocaleString(Qt.locale("es_ES"), "f", decimals)
    }

    function durationText(seconds) {
        if (seconds < 60)
            return "menos de 1 min"
        var minutes = Math.round(seconds / 60)
        if (minutes < 60)
            return minutes + " min"
        return Math.floor(minutes / 60) + " h " + (minutes % 60) + " min"
    }

    function statusText(filesDone, filesTotal, megabytes, megabytesPerSecond, secondsLeft) {
        var text = "Archivo " + filesDone + " de " + filesTotal
                + " · " + spanishNumber(megabytes, 1) + " MB"
                + " · " + spanishNumber(megabytesPerSecond, 1) + " MB/s"
        if (secondsLeft >= 0)
            text += " · quedan " + durationText(secondsLeft)
        return text
    }

    function roundProgress(value) {
        return Math.round(value * 100) / 100
    }

    function startUpdateAfterCleanup() {
        if (updateAwaitingCleanup && cleanupFinishesAwaited === 0) {
            updateAwaitingCleanup = false
            mainControllerView.startDownloadAt()
        }
    }

    Component.onCompleted: {
        screenView()
        var code = mainControllerView.getCheckUserLogged()
        switch (code) {
        case 1:
            pushLoginPage()
            popupStart.close()
            showNotice("Error de conexion a internet!")
            break
        case 2:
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
            showNotice("Contraseña modificada, debes loguear nuevamente!")
            break
        case 6:
            pushLoginPage()
            popupStart.close()
            showNotice("Nombre de usuario modificado, debes loguear nuevamente!")
            break
        case 7:
            pushHomePage(mainControllerView.getUserName(), 7)
            popupStart.close()
            showNotice("Error de conexion a internet, se inicio sin conexion a internet!")
            break
        case 8:
            pushHomePage(mainControllerView.getUserName(), 8)
            popupStart.close()
            showServiceUnavailable()
            showNotice("El servicio de membresía no responde, se inició sin conexión.")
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

    PopupInitialDischarge {
        id: popupInitialDischarge
        objectName: "popupInitialDischarge"
    }

    PopupLoading {
        id: popupChekingCredentials
        objectName: "popupChekingCredentials"
        text: "Comprobando credenciales..."
    }

    PopupLoading {
        id: popupStart
        objectName: "popupStart"
        text: "Iniciando, por favor espere..."
    }

    PopupClose {
        id: popupCloseProgram
        objectName: "popupCloseProgram"
    }

    Popup {
        id: popup
        objectName: "popup"
        property alias popMessage: popupLabel.text
        x: 0
        y: appWindow.height - 60
        modal: true
        focus: true
        closePolicy: Popup.CloseOnPressOutside
        background: Rectangle {
            implicitWidth: appWindow.width
            implicitHeight: 60
            color: popupBackGroundColor
        }
        Label {
            id: popupLabel
            anchors.centerIn: parent
            font.pointSize: 12
            color: textColor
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
            showNotice("Error al leer usuario guardado, debes loguear nuevamente!")
        }

        function onSignalWelcome() {
            contentWorkActive = false
            recRetryVisible = false
            recOkVisible = true
        }

        function onSignalContentComplete() {
            contentWorkActive = false
            downloadStatusText = ""
            recDownloadInProcessVisible = false
            recDownloadInProcessFinishVisible = true
        }

        function onSignalDiskSpaceShort(value) {
            diskSpaceNeededMb = value
        }

        function onSignalDownloadFraction(value) {
            downloadProgressValue = roundProgress(value)
        }

        function onSignalDownloadStatus(filesDone, filesTotal, megabytes, megabytesPerSecond, secondsLeft) {
            downloadStatusText = statusText(filesDone, filesTotal, megabytes, megabytesPerSecond,
                                            secondsLeft)
        }

        function onSignalContentIncomplete(value) {
            contentWorkActive = false
            downloadStatusText = ""
            if (diskSpaceNeededMb > 0) {
                showRetry("Espacio en disco insuficiente",
                          "Se necesitan " + spanishNumber(diskSpaceNeededMb, 0)
                          + " MB más de espacio libre. Libera espacio y pulsa Reintentar.", false)
                diskSpaceNeededMb = 0
                return
            }
            var text
            if (value === 1)
                text = "1 archivo no se pudo descargar."
            else if (value > 1)
                text = value + " archivos no se pudieron descargar."
            else
                text = "Parte del contenido no se pudo descargar o preparar."
            showRetry("Actualización incompleta", text + " Se reintentará al iniciar de nuevo.", false)
        }

        function onSignalCheckFailed(value) {
            contentWorkActive = false
            if (value === 2)
                showRetry("No se pudo leer tu cuenta",
                          "El servicio de membresía no responde. Puedes seguir utilizando los programas.",
                          false)
            else
                showRetry("No se pudo comprobar si hay contenido nuevo",
                          "El servidor de contenido no responde. Puedes seguir utilizando los programas.",
                          false)
        }

        function onSignalFinishedProcess(value) {
            if (boolProgram) {
                boolProgram = false
                enableProgram = true
            }
        }

        function onSignalDownloadProcessValue(value) {
            downloadProgressValue = roundProgress(value)
        }

        function onSignalStartDownload(value) {
            contentWorkActive = true
            downloadStatusText = ""
            recRetryVisible = false
            if (value === 1) {
                popupInitialDischarge.open()
                downloadTitle1 = "Iniciando por primera vez."
                downloadTitle2 = "Esto puede tardar 1 hora o más. Por favor, ten paciencia."
            } else {
                recOkVisible = false
                recDownloadInProcessVisible = true
                downloadTitle1 = "Descargando actualización"
                downloadTitle2 = "Puedes acceder a los programas mientras se descargan las actualizaciones."
            }
        }

        function onSignalDownloadMusic(value) {
            downloadTitle2 = value === 1
                    ? "Descargando canciones. Esto puede tardar 1 hora o más. Por favor, ten paciencia."
                    : "Puedes acceder a los programas mientras se descargan las actualizaciones, descargando musicas."
        }

        function onSignalDownloadVideos(value) {
            downloadTitle2 = value === 1
                    ? "Descargando videos. Esto puede tardar 1 hora o más. Por favor, ten paciencia."
                    : "Puedes acceder a los programas mientras se descargan las actualizaciones, descargando videos."
        }

        function onSignalDownloadPlMusic(value) {
            downloadTitle2 = value === 1
                    ? "Descargando playlists de musicas. Esto puede tardar varios minutos. Por favor, ten paciencia."
                    : "Puedes acceder a los programas mientras se descargan las actualizaciones, descargando playlists de musicas."
        }

        function onSignalDownloadPlVideos(value) {
            downloadTitle2 = value === 1
                    ? "Descargando playlists de videos. Esto puede tardar varios minutos. Por favor, ten paciencia."
                    : "Puedes acceder a los programas mientras se descargan las actualizaciones, descargando playlists de videos."
        }

        function onSignalFinishedDownload(value) {
            downloadStatusText = ""
            startWorker(value === 1 ? 1 : 2)
        }
    }

    Connections {
        target: toolsView

        function onSignalStartCopy(type) {
            if (type === 1) {
                downloadTitle1 = "Contenido inicial descargado."
                downloadTitle2 = "Procesando contenido. Esto puede tardar varios minutos. Por favor, ten paciencia."
            } else {
                downloadTitle1 = "Actualización descargada"
                downloadTitle2 = "Procesando actualización."
            }
        }

        function onSignalCopyingMusic(type) {
            downloadTitle2 = type === 1
                    ? "Añadiendo nuevas canciones. Esto puede tardar varios minutos. Por favor, ten paciencia."
                    : "Procesando actualización, añadiendo nuevas canciones."
        }

        function onSignalCopyingVideos(type) {
            downloadTitle2 = type === 1
                    ? "Añadiendo nuevos video. Esto puede tardar 1 hora o más. Por favor, ten paciencia."
                    : "Procesando actualización, añadiendo nuevos videos."
        }

        function onSignalProcessPlMusic(type) {
            downloadTitle2 = type === 1
                    ? "Preparando playlists de musica. Esto puede tardar varios minutos. Por favor, ten paciencia."
                    : "Procesando actualización, preparando playlists de musica."
        }

        function onSignalProcessPlVideos(type) {
            downloadTitle2 = type === 1
                    ? "Preparando playlists de videos. Esto puede tardar varios minutos. Por favor, ten paciencia."
                    : "Procesando actualización, preparando playlists de videos."
        }

        function onSignalCopyingPlMusic(type) {
            downloadTitle2 = type === 1
                    ? "Añadiendo nuevas playlists de musica. Esto puede tardar varios minutos. Por favor, ten paciencia."
                    : "Procesando actualización, actualizando o añadiendo nuevas playlists de musica."
        }

        function onSignalCopyingPlVideos(type) {
            downloadTitle2 = type === 1
                    ? "Añadiendo nuevos playlists de videos. Esto puede tardar varios minutos. Por favor, ten paciencia."
                    : "Procesando actualización, actualizando o añadiendo nuevos playlists de videos."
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
                cleanupFinishesAwaited = 2
                startWorker(3)
                mainControllerView.putVersionAmemberI()
                updateAwaitingCleanup = true
                startUpdateAfterCleanup()
            } else {
                startWorker(3)
                mainControllerView.putVersionAmember()
            }
        }

        function onFinished() {
            if (workerRunsPending > 0)
                workerRunsPending -= 1
            if (cleanupFinishesAwaited > 0) {
                cleanupFinishesAwaited -= 1
                startUpdateAfterCleanup()
            }
        }
    }
}
