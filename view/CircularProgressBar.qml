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

    // The arc heads for each new value from where it is, linearly over animationDuration.
    // Every frame redraws the whole window, which with software OpenGL (a virtual machine,
    // Remote Desktop) is most of the drawing work, so the arc moves ten times a second, not
    // at every frame the window could draw. Progress arrives as often: a value moving the arc
    // on moves it in the same frame as the texts that came with it, and the timer, restarted,
    // adds no frames of its own while values keep coming. A hidden ring takes its angle at once.
    onValueChanged: {
        if (motion.running && value * 360 >= motion.to)
            motion.advance()
        motion.from = ring.degree
        motion.to = value * 360
        motion.started = Date.now()
        if (visible) {
            motion.restart()
        } else {
            motion.stop()
            ring.degree = motion.to
        }
    }

    Timer {
        id: motion
        property real from: 0
        property real to: 0
        property double started: 0

        // Puts the arc where it is due now; true once it has arrived.
        function advance() {
            var done = Math.min(1, (Date.now() - started) / Math.max(1, root.animationDuration))
            ring.degree = from + (to - from) * done
            return done >= 1
        }

        interval: 100
        repeat: true
        onTriggered: {
            if (advance())
                stop()
        }
    }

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
