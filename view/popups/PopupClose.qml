import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2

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
        opacity: 0.8
    }

    Label {
        id: question
        objectName: "closeQuestion"
        anchors.top: parent.verticalCenter
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Cerrar programa, ¿estás seguro?"
        font.bold: true
        font.family: fontLoaderFuruta
        font.pointSize: fontSizeH2
        color: textColor
    }

    Row {
        anchors.top: question.bottom
        anchors.horizontalCenter: question.horizontalCenter
        topPadding: 10
        spacing: 8

        Button {
            id: buttonYes
            objectName: "buttonYes"
            width: 120
            text: "Si"
            font.family: fontLoaderFuruta
            font.pointSize: fontSizeH2
            font.capitalization: Font.MixedCase
            contentItem: Text {
                text: buttonYes.text
                font: buttonYes.font
                color: "#ffffff"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                opacity: enabled ? 1.0 : 0.3
            }
            background: Rectangle {
                width: buttonYes.width
                implicitHeight: 35
                radius: 17.5
                color: accentColor
                opacity: buttonYes.pressed ? 0.7 : 1
            }
            onClicked: appWindow.close()
        }

        Button {
            id: buttonNo
            objectName: "buttonNo"
            width: buttonYes.width
            text: "No"
            font.family: fontLoaderFuruta
            font.pointSize: fontSizeH2
            font.capitalization: Font.MixedCase
            contentItem: Text {
                text: buttonNo.text
                font: buttonNo.font
                color: "#ffffff"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                opacity: enabled ? 1.0 : 0.3
            }
            background: Rectangle {
                width: buttonNo.width
                implicitHeight: 35
                radius: 17.5
                color: accentColor
                opacity: buttonNo.pressed ? 0.7 : 1
            }
            onClicked: root.close()
        }
    }
}
