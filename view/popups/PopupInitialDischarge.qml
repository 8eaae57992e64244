import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import ".."

Popup {
    id: root
    width: appWindow.width
    height: appWindow.height
    z: 3
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    background: Rectangle {
        implicitWidth: appWindow.width
        implicitHeight: appWindow.height
        color: backGroundColor
        opacity: 0.9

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
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    source: "qrc:/view/img/close-window.png"
                    opacity: 0.5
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
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    source: "qrc:/view/img/minimize-window.png"
                    opacity: 0.5
                }
            }
            onClicked: minize()
        }
    }

    Row {
        id: progressPanel
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        width: 650
        height: 190

        Item {
            width: progressPanel.width - 220
            height: progressPanel.height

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
            height: progressPanel.height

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
}
