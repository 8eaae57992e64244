import QtQuick 2.10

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

    onValueChanged: canvas.degree = value * 360

    Canvas {
        id: canvas
        objectName: "canvas"
        property real degree: 0

        anchors.fill: parent
        antialiasing: true

        onDegreeChanged: requestPaint()

        Behavior on degree {
            NumberAnimation {
                duration: root.animationDuration
            }
        }

        onPaint: {
            var ctx = getContext("2d")
            var x = root.width / 2
            var y = root.height / 2
            var radius = root.size / 2 - root.lineWidth
            var startAngle = (Math.PI / 180) * 270
            var fullAngle = (Math.PI / 180) * (270 + 360)
            var progressAngle = (Math.PI / 180) * (270 + degree)

            ctx.reset()
            ctx.lineCap = "round"
            ctx.lineWidth = root.lineWidth

            ctx.beginPath()
            ctx.arc(x, y, radius, startAngle, fullAngle)
            ctx.strokeStyle = root.secondaryColor
            ctx.stroke()

            ctx.beginPath()
            ctx.arc(x, y, radius, startAngle, progressAngle)
            ctx.strokeStyle = root.primaryColor
            ctx.stroke()
        }
    }
}
