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
        default:
            popupChekingCredentials.close()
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
            showNotice("Error de conexion a internet, se inicio sin conexion a internet!")
            break
        default:
            pushLoginPage()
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
            recOkVisible = true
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
            toolsView.setOperation(value === 1 ? 1 : 2)
            toolsView.start()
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

        function onSignalFinishCopy(type) {
            if (type === 1) {
                popupInitialDischarge.close()
                cleanupFinishesAwaited = 2
                toolsView.setOperation(3)
                toolsView.start()
                mainControllerView.putVersionAmemberI()
                updateAwaitingCleanup = true
                startUpdateAfterCleanup()
            } else {
                toolsView.setOperation(3)
                toolsView.start()
                mainControllerView.putVersionAmember()
                recDownloadInProcessVisible = false
                recDownloadInProcessFinishVisible = true
            }
        }

        function onFinished() {
            if (cleanupFinishesAwaited > 0) {
                cleanupFinishesAwaited -= 1
                startUpdateAfterCleanup()
            }
        }
    }
}
