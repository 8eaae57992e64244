import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2

Popup {
    id: popupLoading
    property alias text: label.text

    width: appWindow.width
    height: appWindow.height
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    background: Rectangle {
        implicitWidth: appWindow.width
        implicitHeight: appWindow.height
        color: backGroundColor
        opacity: 0.8
    }

    BusyIndicator {
        id: busyIndicator
        width: 80
        height: 80
        anchors.centerIn: parent
    }

    Label {
        id: label
        objectName: "loadingLabel"
        anchors.top: busyIndicator.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        topPadding: 10
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.bold: true
        font.family: fontLoaderFuruta
        font.pointSize: fontSizeH1
        color: accentColor
    }
}
