import QtQuick 2.10
import QtQuick.Layouts 1.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import QtGraphicalEffects 1.0

Page {
    id: homePage
    objectName: "homePage"

    property string userName: ""
    property int type: 0

    Rectangle {
        id: background
        anchors.fill: parent
        color: backGroundColor

        ToolButton {
            id: buttomClose
            objectName: "buttomClose"
            anchors.top: parent.top
            anchors.right: parent.right
            focusPolicy: Qt.NoFocus
            contentItem: Item {
                implicitWidth: 14
                implicitHeight: 14
                Image {
                    id: closeIcon
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    source: "qrc:/view/img/close-window.png"
                    opacity: 0.5
                }
                ColorOverlay {
                    anchors.fill: closeIcon
                    source: closeIcon
                    color: textColor
                    cached: true
                    visible: buttomClose.hovered
                }
            }
            onClicked: opendPopupCloseProgram()
        }

        ToolButton {
            id: buttomMinimizar
            objectName: "buttomMinimizar"
            anchors.top: parent.top
            anchors.right: buttomClose.left
            focusPolicy: Qt.NoFocus
            contentItem: Item {
                implicitWidth: 14
                implicitHeight: 14
                Image {
                    id: minimizeIcon
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    source: "qrc:/view/img/minimize-window.png"
                    opacity: 0.5
                }
                ColorOverlay {
                    anchors.fill: minimizeIcon
                    source: minimizeIcon
                    color: textColor
                    cached: true
                    visible: buttomMinimizar.hovered
                }
            }
            onClicked: minize()
        }

        Rectangle {
            id: logo
            width: 150
            height: 40
            color: "transparent"
            anchors.top: parent.top
            anchors.topMargin: 22
            anchors.left: parent.left
            anchors.leftMargin: 25
            Image {
                anchors.fill: parent
                source: "qrc:/view/img/logo-zalvo.png"
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 60
        spacing: 1

        Rectangle {
            id: statusArea
            Layout.fillWidth: true
            Layout.preferredHeight: 340
            color: "transparent"

            Row {
                id: recDownloadInProcess
                objectName: "recDownloadInProcess"
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.horizontalCenter: parent.horizontalCenter
                width: 650
                height: 190
                visible: recDownloadInProcessVisible

                Item {
                    width: recDownloadInProcess.width - 220
                    height: recDownloadInProcess.height

                    Column {
                        anchors.top: parent.top
                        anchors.topMargin: 50
                        width: parent.width
                        spacing: 2

                        Text {
                            objectName: "title1"
                            width: parent.width
                            text: downloadTitle1
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            font.family: fontLoaderFuruta
                            font.pointSize: fontSizeH1
                            color: textColor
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
                        }

                        Text {
                            objectName: "downloadStatus"
                            width: parent.width
                            topPadding: 6
                            text: downloadStatusText
                            visible: text !== ""
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            font.family: fontLoaderFuruta
                            font.pointSize: fontSizeH4
                            color: textColor
                            opacity: 0.8
                        }
                    }
                }

                Item {
                    width: 220
                    height: recDownloadInProcess.height

                    CircularProgressBar {
                        id: progressBar
                        objectName: "progressBar"
                        anchors.centerIn: parent
                        size: 180
                        lineWidth: 15
                        value: downloadProgressValue
                        secondaryColor: containerColor
                        primaryColor: accentColor

                        Text {
                            objectName: "percentage"
                            anchors.centerIn: parent
                            text: Math.floor(progressBar.value * 100 + 1e-6) + "%"
                            font.family: fontLoaderFuruta
                            font.pointSize: fontSizeH1
                            font.bold: true
                            color: progressBar.primaryColor
                        }
                    }
                }
            }

            Column {
                id: recDownloadInProcessFinish
                objectName: "recDownloadInProcessFinish"
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.horizontalCenter: parent.horizontalCenter
                width: 650
                height: 190
                topPadding: 70
                spacing: 2
                visible: recDownloadInProcessFinishVisible

                Text {
                    width: parent.width
                    text: "Proceso de actualización terminado"
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH1
                    color: textColor
                }

                Text {
                    width: parent.width
                    text: "Puedes seguir utilizando los programas con normalidad."
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH4
                    color: textColor
                }
            }

            Item {
                id: recOk
                objectName: "recOk"
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.horizontalCenter: parent.horizontalCenter
                width: 520
                height: 190
                visible: recOkVisible

                Column {
                    anchors.centerIn: parent

                    Text {
                        objectName: "welcomeText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Bienvenido " + userName
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH1
                        color: textColor
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Programa actualizado y listo para usar."
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH4
                        color: textColor
                    }
                }
            }

            Column {
                id: recRetry
                objectName: "recRetry"
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(650, parent.width - 40)
                topPadding: 40
                spacing: 10
                visible: recRetryVisible

                Text {
                    objectName: "retryTitle"
                    width: parent.width
                    text: retryTitle
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH1
                    color: textColor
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
                }

                Button {
                    id: retryButton
                    objectName: "retryButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Reintentar"
                    visible: retryAvailable
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH4
                    font.capitalization: Font.MixedCase
                    contentItem: Text {
                        text: retryButton.text
                        font: retryButton.font
                        color: "#ffffff"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 140
                        implicitHeight: 40
                        radius: 20
                        color: accentColor
                        opacity: retryButton.pressed ? 0.7 : 1
                        border.width: retryButton.visualFocus ? 2 : 0
                        border.color: textColor
                    }
                    onClicked: retry()
                }
            }

            Rectangle {
                id: launcherHeading
                width: 180
                height: 80
                color: "transparent"
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter

                Column {
                    anchors.centerIn: parent

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Abrir programa"
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH1
                        color: textColor
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Elegir una opción"
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH4
                        color: textColor
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 1

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1

                Button {
                    id: program
                    objectName: "program"
                    anchors.right: parent.right
                    anchors.rightMargin: 100
                    anchors.top: parent.top
                    anchors.topMargin: 70
                    text: program_name
                    enabled: enableProgram
                    font.family: fontLoaderFuruta
                    font.pointSize: fontSizeH1
                    font.bold: true
                    font.capitalization: Font.MixedCase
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
                        implicitWidth: 160
                        implicitHeight: 60
                        radius: 30
                        color: boolProgram ? buttonColor : accentColor
                        opacity: program.pressed ? 0.7 : 1
                    }
                    onClicked: {
                        boolProgram = true
                        enableProgram = false
                        mainControllerView.startProgram()
                    }
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1

                Rectangle {
                    width: 320
                    height: 150
                    color: "transparent"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter

                    Text {
                        objectName: "description"
                        width: 320
                        text: description
                        wrapMode: Text.WordWrap
                        font.family: fontLoaderFuruta
                        font.pointSize: fontSizeH4
                        color: textColor
                    }
                }
            }
        }
    }
}
