import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2
import ".."

ModalPopup {
    id: popupLoading
    property alias text: label.text
    // The window's buttons stay usable over a wait the user may end: a sign-in can wait
    // 30 s for a silent host.
    property bool closable: false

    title: text

    // Content rather than part of the background, which on Qt 6 lies beneath the pop-up's
    // own handling of the mouse.
    WindowButtons {
        anchors.top: parent.top
        anchors.right: parent.right
        hoverTint: false
        visible: popupLoading.closable
    }

    BusyIndicator {
        id: busyIndicator
        objectName: "busyIndicator"
        width: 80 * uiScale
        height: 80 * uiScale
        anchors.centerIn: parent
        Accessible.name: popupLoading.text
    }

    Label {
        id: label
        objectName: "loadingLabel"
        anchors.top: busyIndicator.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, popupLoading.width - 40 * uiScale)
        topPadding: 10 * uiScale
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        font.bold: true
        font.family: fontLoaderFuruta
        font.pointSize: fontSizeH1
        color: accentColor
    }
}
