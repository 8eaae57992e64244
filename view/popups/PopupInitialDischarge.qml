import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import ".."

ModalPopup {
    id: root
    z: 3
    title: "Primera descarga"

    // Content rather than part of the background, which on Qt 6 lies beneath the pop-up's
    // own handling of the mouse.
    WindowButtons {
        anchors.top: parent.top
        anchors.right: parent.right
        hoverTint: false
    }

    // Laid out as the home page's download panel; the title column grows downwards when
    // its texts need more lines, and the panel with it.
    Row {
        id: progressPanel
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        width: 650 * uiScale
        height: Math.max(190 * uiScale, titles.y + titles.height)

        Item {
            width: progressPanel.width - ring.width
            height: progressPanel.height

            Column {
                id: titles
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
            id: ring
            width: 220 * uiScale
            height: progressPanel.height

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
}
