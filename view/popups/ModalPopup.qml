import QtQuick 2.10
import QtQuick.Controls 2.2
import QtQuick.Controls.Material 2.2

// The frame the full-window pop-ups share: modal, over the whole window, holding the
// keyboard while open so that keys never reach the page beneath, and handing the focus
// back to the page when the last of them closes. Opaque: the page's texts showing through
// would mix with the pop-up's own. A dialog, so that assistive technology reads it by its
// title, which it does not show.
Dialog {
    id: root

    width: appWindow.width
    height: appWindow.height
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    header: null
    footer: null

    background: Rectangle {
        implicitWidth: appWindow.width
        implicitHeight: appWindow.height
        color: backGroundColor
    }

    onClosed: appWindow.restoreFocus()
}
