import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2

// The frameless window's minimise and close buttons, for the top-right corner of a page or
// pop-up. Out of the Tab chain: Alt+F4 and the window manager's close ask the same question.
Row {
    id: root
    layoutDirection: Qt.RightToLeft

    property bool hoverTint: true // a solid icon while the pointer is over it
    property alias closeButton: buttomClose
    property alias minimizeButton: buttomMinimizar

    component HeaderButton: ToolButton {
        id: button
        property url iconSource
        width: 48 * uiScale
        height: 48 * uiScale
        focusPolicy: Qt.NoFocus
        Accessible.role: Accessible.Button
        contentItem: Item {
            implicitWidth: 14 * uiScale
            implicitHeight: 14 * uiScale
            Image {
                id: icon
                anchors.centerIn: parent
                width: 14 * uiScale
                height: 14 * uiScale
                source: button.iconSource
                opacity: 0.5
            }
            HoverTint {
                image: icon
                shown: root.hoverTint && button.hovered
            }
        }
    }

    HeaderButton {
        id: buttomClose
        objectName: "buttomClose"
        iconSource: "qrc:/view/img/close-window.png"
        Accessible.name: "Cerrar"
        Accessible.description: "Cierra el programa"
        onClicked: opendPopupCloseProgram()
    }

    HeaderButton {
        id: buttomMinimizar
        objectName: "buttomMinimizar"
        iconSource: "qrc:/view/img/minimize-window.png"
        Accessible.name: "Minimizar"
        Accessible.description: "Minimiza la ventana"
        onClicked: minize()
    }
}
