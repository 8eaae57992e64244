import QtQuick 2.11
import QtQuick.Shapes 1.11

// A ring drawn by the scene graph: a moving arc costs new geometry, never a repaint in
// JavaScript nor a texture upload.
Item {
    id: root

    property int size: 150
    property int lineWidth: 5
    property real value: 0
    property color primaryColor: accentColor
    property color secondaryColor: containerColor
    property int animationDuration: 1000
    // Read by assistive technology with the value.
    readonly property real minimumValue: 0
    readonly property real maximumValue: 1

    width: size
    height: size

    Accessible.role: Accessible.ProgressBar
    Accessible.description: Math.floor(value * 100 + 1e-6) + " %"

    onValueChanged: ring.degree = value * 360

    Shape {
        id: ring
        objectName: "ring"
        // The angle drawn, in degrees clockwise from the top.
        property real degree: 0
        readonly property real radius: root.size / 2 - root.lineWidth

        anchors.fill: parent
        // Smooth edges: the shape is drawn with multisampling into a layer of its own.
        layer.enabled: true
        layer.samples: 4

        // A hidden ring takes its angle at once: moving it would be work for nothing.
        Behavior on degree {
            enabled: root.visible
            NumberAnimation {
                duration: root.animationDuration
            }
        }

        ShapePath {
            fillColor: "transparent"
            strokeColor: root.secondaryColor
            strokeWidth: root.lineWidth
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: 270
                sweepAngle: 360
            }
        }

        ShapePath {
            fillColor: "transparent"
            strokeColor: root.primaryColor
            strokeWidth: root.lineWidth
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: ring.radius
                radiusY: ring.radius
                startAngle: 270
                sweepAngle: ring.degree
            }
        }
    }
}
