import QtQuick 2.10
import QtQuick.Window 2.3
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2

ApplicationWindow {
    id: appWindow
    visible: true
    width: 880
    height: 720
    flags: Qt.Window | Qt.FramelessWindowHint
    Material.theme: Material.Dark
    Material.accent: mainControllerView.getAccentColor()
    color: mainControllerView.getBackgroundColor()

    Label {
        anchors.centerIn: parent
        text: "Zalvo " + mainControllerView.getVersion()
        color: mainControllerView.getTextColor()
        font.pointSize: 19
    }
}
