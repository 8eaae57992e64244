import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import "formats.js" as Formats

Page {
    id: homePage
    objectName: "homePage"

    property string userName: ""
    property int type: 0

    Rectangle {
        id: background
        anchors.fill: parent
        color: backGroundColor

        WindowButtons {
            anchors.top: parent.top
            anchors.right: parent.right
        }

        Rectangle {
            id: logo
            objectName: "logo"
            width: 150 * uiScale
            height: 40 * uiScale
            color: "transparent"
            anchors.top: parent.top
            anchors.topMargin: 22 * uiScale
            anchors.left: parent.left
            anchors.leftMargin: 25 * uiScale
            Image {
                anchors.fill: parent
                source: "qrc:/view/img/logo-zalvo.png"
                Accessible.role: Accessible.Graphic
                Accessible.name: "Zalvo"
            }
        }
    }

    // Two blocks below the header: the status area with its panels and the launcher
    // heading, then the launcher area. Every size follows the window (uiScale); the panels'
    // text columns grow downwards when their texts need more lines.
    Item {
        id: statusArea
        objectName: "statusArea"
        y: 60 * uiScale
        width: parent.width
        height: 340 * uiScale

        Row {
            id: recDownloadInProcess
            objectName: "recDownloadInProcess"
            anchors.top: parent.top
            anchors.topMargin: 20 * uiScale
            anchors.horizontalCenter: parent.horizontalCenter
            width: 650 * uiScale
            height: Math.max(190 * uiScale, downloadTitles.y + downloadTitles.height)
            visible: runState.panel === RunState.Download

            Item {
                width: recDownloadInProcess.width - downloadRing.width
                height: recDownloadInProcess.height

                Column {
                    id: downloadTitles
                    anchors.top: parent.top
                    anchors.topMargin: 50 * uiScale
                    width: parent.width
                    spacing: 2 * uiScale

                    Text {
                        objectName: "title1"
                        width: parent.width
                        text: downloadTitle1
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH1
                        color: textColor
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        objectName: "title2"
                        width: parent.width
                        text: downloadTitle2
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH4
                        color: textColor
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    StatusLine {
                        objectName: "downloadStatus"
                        width: parent.width
                        topPadding: 6 * uiScale
                        parts: statusLineParts
                    }
                }
            }

            Item {
                id: downloadRing
                width: 220 * uiScale
                height: recDownloadInProcess.height

                CircularProgressBar {
                    id: progressBar
                    objectName: "progressBar"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: (190 * uiScale - height) / 2
                    size: 180 * uiScale
                    lineWidth: 15 * uiScale
                    value: downloadProgressValue
                    secondaryColor: containerColor
                    primaryColor: accentColor
                    Accessible.name: downloadTitle1

                    Text {
                        objectName: "percentage"
                        anchors.centerIn: parent
                        text: Math.floor(progressBar.value * 100 + 1e-6) + "\u00a0%"
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH1
                        font.bold: true
                        color: progressBar.primaryColor
                        Accessible.ignored: true
                    }
                }
            }
        }

        Column {
            id: recDownloadInProcessFinish
            objectName: "recDownloadInProcessFinish"
            anchors.top: parent.top
            anchors.topMargin: 20 * uiScale
            anchors.horizontalCenter: parent.horizontalCenter
            width: 650 * uiScale
            topPadding: 70 * uiScale
            spacing: 2 * uiScale
            visible: runState.panel === RunState.Finished

            Text {
                objectName: "finishedTitle"
                width: parent.width
                text: "Proceso de actualización terminado"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH1
                color: textColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "finishedText"
                width: parent.width
                text: "Puedes seguir usando los programas con normalidad."
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH4
                color: textColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            id: recOk
            objectName: "recOk"
            anchors.top: parent.top
            anchors.topMargin: 20 * uiScale
            anchors.horizontalCenter: parent.horizontalCenter
            width: 520 * uiScale
            height: 190 * uiScale
            visible: runState.panel === RunState.Welcome

            Column {
                anchors.centerIn: parent
                width: parent.width

                Text {
                    objectName: "welcomeText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Bienvenido, " + userName
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH1
                    color: textColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "welcomeDetail"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "Programa actualizado y listo para usar."
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH4
                    color: textColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Column {
            id: recRetry
            objectName: "recRetry"
            anchors.top: parent.top
            anchors.topMargin: 20 * uiScale
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(650 * uiScale, parent.width - 40 * uiScale)
            topPadding: 40 * uiScale
            spacing: 10 * uiScale
            visible: runState.panel === RunState.Retry

            Text {
                objectName: "retryTitle"
                width: parent.width
                text: retryTitle
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH1
                color: textColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "retryText"
                width: parent.width
                text: retryText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH4
                color: textColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                objectName: "lastRetry"
                width: parent.width
                visible: runState.retriedAt > 0
                text: "Último intento: " + Formats.agoText(clock.now - runState.retriedAt)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH4
                color: textColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                opacity: 0.8

                Timer {
                    id: clock
                    property real now: Date.now()
                    interval: 10000
                    repeat: true
                    running: parent.visible
                    onRunningChanged: now = Date.now()
                    onTriggered: now = Date.now()
                }
            }

            Button {
                id: retryButton
                objectName: "retryButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Reintentar"
                visible: runState.retryAvailable
                implicitHeight: 52 * uiScale
                topInset: 6 * uiScale
                bottomInset: 6 * uiScale
                leftPadding: 8 * uiScale
                rightPadding: 8 * uiScale
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH4
                font.capitalization: Font.MixedCase
                Accessible.name: text
                // What went wrong, read with the button.
                Accessible.description: retryTitle + ". " + retryText
                contentItem: Text {
                    text: retryButton.text
                    font: retryButton.font
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 140 * uiScale
                    implicitHeight: 40 * uiScale
                    radius: height / 2
                    color: accentColor
                    opacity: retryButton.pressed ? 0.7 : 1
                    border.width: retryButton.visualFocus ? Math.max(2, 2 * uiScale) : 0
                    border.color: textColor
                }
                // After the click's delivery, as the login button: retry() may wait.
                onClicked: Qt.callLater(retry)
            }
        }

        Column {
            id: recChecking
            objectName: "recChecking"
            anchors.top: parent.top
            anchors.topMargin: 20 * uiScale
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(650 * uiScale, parent.width - 40 * uiScale)
            topPadding: 40 * uiScale
            spacing: 10 * uiScale
            visible: runState.panel === RunState.Checking

            BusyIndicator {
                objectName: "checkingIndicator"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 60 * uiScale
                height: 60 * uiScale
                running: recChecking.visible
                Accessible.name: checkingText.text
            }

            Text {
                id: checkingText
                objectName: "checkingText"
                width: parent.width
                text: "Comprobando…"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH1
                color: textColor
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item {
            id: launcherHeading
            objectName: "launcherHeading"
            width: 180 * uiScale
            height: 80 * uiScale
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter

            Column {
                anchors.centerIn: parent

                Text {
                    objectName: "launcherTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Abrir programa"
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH1
                    color: textColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "launcherHint"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Elige un programa"
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH4
                    color: textColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    // Two halves of equal width; the launcher and its description keep their distances
    // from the status area, so extra height stays below them.
    Item {
        id: launcherArea
        anchors.top: statusArea.bottom
        anchors.topMargin: 1 * uiScale
        anchors.bottom: parent.bottom
        width: parent.width

        Item {
            id: leftHalf
            width: (parent.width - 1 * uiScale) / 2
            height: parent.height

            Button {
                id: program
                objectName: "program"
                anchors.right: parent.right
                anchors.rightMargin: 100 * uiScale
                anchors.top: parent.top
                anchors.topMargin: 70 * uiScale
                implicitHeight: 72 * uiScale
                topInset: 6 * uiScale
                bottomInset: 6 * uiScale
                text: program_name
                enabled: enableProgram
                font.family: fontLoaderFuruta
                font.pointSize: fontSizeH1
                font.bold: true
                font.capitalization: Font.MixedCase
                Accessible.name: text
                Accessible.description: "Abrir " + program_name + ". " + description
                contentItem: Text {
                    text: program.text
                    font: program.font
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    opacity: program.enabled ? 1.0 : 0.3
                }
                background: Rectangle {
                    implicitWidth: 160 * uiScale
                    implicitHeight: 60 * uiScale
                    radius: height / 2
                    color: boolProgram ? buttonColor : accentColor
                    opacity: program.pressed ? 0.7 : 1
                    border.width: program.visualFocus ? Math.max(2, 2 * uiScale) : 0
                    border.color: textColor
                }
                onClicked: {
                    boolProgram = true
                    enableProgram = false
                    mainControllerView.startProgram()
                }
            }
        }

        Item {
            id: rightHalf
            x: leftHalf.width + 1 * uiScale
            width: leftHalf.width
            height: parent.height

            Item {
                width: 320 * uiScale
                height: 150 * uiScale
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.topMargin: 84.5 * uiScale

                Text {
                    objectName: "description"
                    width: parent.width
                    text: description
                    wrapMode: Text.WordWrap
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH4
                    color: textColor
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    // When the library was last brought up to date, and the way to another account.
    Item {
        id: footer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 25 * uiScale
        anchors.rightMargin: 25 * uiScale
        anchors.bottomMargin: 8 * uiScale
        height: signOutButton.height

        Text {
            objectName: "libraryUpdated"
            anchors.left: parent.left
            anchors.right: signOutButton.left
            anchors.rightMargin: 10 * uiScale
            anchors.verticalCenter: parent.verticalCenter
            visible: libraryUpdated !== ""
            text: "Biblioteca actualizada el " + libraryUpdated
            elide: Text.ElideRight
            font.family: fontLoaderFuruta
            font.pointSize: fontSizeH4
            color: textColor
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            opacity: 0.8
        }

        Button {
            id: signOutButton
            objectName: "signOutButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "Cerrar sesión"
            // Not while content is fetched or prepared: the run belongs to this account.
            enabled: !runState.closeNeedsQuestion
            implicitHeight: 40 * uiScale
            topInset: 4 * uiScale
            bottomInset: 4 * uiScale
            leftPadding: 10 * uiScale
            rightPadding: 10 * uiScale
            font.family: fontLoaderFuruta
            font.pointSize: fontSizeH4
            font.capitalization: Font.MixedCase
            Accessible.name: text
            contentItem: Text {
                text: signOutButton.text
                font: signOutButton.font
                color: textColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: signOutButton.enabled ? (signOutButton.hovered ? 1 : 0.8) : 0.3
            }
            background: Rectangle {
                implicitWidth: 100 * uiScale
                radius: height / 2
                color: "transparent"
                border.width: signOutButton.visualFocus ? Math.max(2, 2 * uiScale) : 0
                border.color: textColor
            }
            // After the click's delivery: the page it belongs to goes.
            onClicked: Qt.callLater(signOut)
        }
    }
}
