import QtQuick 2.10

// The icon drawn solid while the pointer is over it. The icons are drawn in the text
// colour, so the solid icon is the tint: no graphical effect, and no module for one.
Image {
    objectName: "hoverTint"
    property Item image
    property bool shown

    anchors.fill: image
    visible: shown
    source: shown && image ? image.source : ""
    sourceSize: image ? image.sourceSize : Qt.size(0, 0)
    fillMode: image ? image.fillMode : Image.Stretch
}
