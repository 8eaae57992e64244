import QtQuick 2.10

// The tint an icon takes while the pointer is over it, made only then rather than with
// the page: the graphical effects are slow to make, and the first one loads a module of
// its own.
Loader {
    objectName: "hoverTint"
    property Item image
    property bool shown

    anchors.fill: image
    active: shown
    source: "ColorTint.qml"
    onLoaded: {
        item.source = image
        item.color = textColor
        item.cached = true
    }
}
