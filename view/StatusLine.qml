import QtQuick 2.10
import "formats.js" as Formats

// A line of parts under the download titles ("3 de 12 archivos listos · …"), wrapped only
// between parts.
Text {
    id: root
    property var parts: []

    text: Formats.wrapParts(parts, width, function(line) { return metrics.advanceWidth(line) })
    visible: parts.length > 0
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.NoWrap
    font.family: fontLoaderFuruta
    font.pointSize: fontSizeH4
    color: textColor
    opacity: 0.8
    Accessible.role: Accessible.StaticText
    Accessible.name: parts.join(", ")

    FontMetrics {
        id: metrics
        font: root.font
    }
}
