import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2

// The floor of a start-up: a Material window of the program's size with one label.
ApplicationWindow {
    visible: true
    width: 880
    height: 720
    Material.theme: Material.Dark

    Label {
        anchors.centerIn: parent
        text: "Hola"
    }
}
