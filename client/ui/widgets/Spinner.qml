import QtQuick
import QtQuick.Shapes

// A small turning arc that says "working on it".
Item {
    id: spinner

    property color color: "#AAAAAA"
    property real size: 14
    property real lineWidth: Math.max(1.5, size / 8)

    implicitWidth: size
    implicitHeight: size

    // The arc is drawn once into a layer and the layer turns: a frame copies a few pixels instead of
    // stroking the path again.
    Shape {
        anchors.fill: parent
        antialiasing: true
        layer.enabled: true
        layer.smooth: true

        ShapePath {
            strokeColor: spinner.color
            strokeWidth: spinner.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.width / 2
                centerY: spinner.height / 2
                radiusX: (spinner.width - spinner.lineWidth) / 2
                radiusY: (spinner.height - spinner.lineWidth) / 2
                startAngle: 0
                sweepAngle: 270
            }
        }

        // Not a RotationAnimator: with the software renderer an animator asks for its next frame as soon
        // as one is drawn, outside the paced animation frames.
        NumberAnimation on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
