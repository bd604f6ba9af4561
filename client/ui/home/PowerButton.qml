import QtQuick
import QtQuick.Shapes
import Tunvexa

// The large round connect button, its status line and the connected time. The look of each state
// comes from PowerButtonModel; this file only draws it and animates the changes.
Column {
    id: root

    // A ConnectionState value.
    property int connectionState: ConnectionState.Disconnected
    // Time since the connection was established, in milliseconds.
    property real durationMs: 0

    signal tapped

    readonly property PowerButtonModel model: PowerButtonModel {
        state: root.connectionState
        durationMs: root.durationMs
        l10n: Shell.l10n
    }
    readonly property var _easeOut: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0]

    spacing: 6

    component StrokeRingPainter: Shape {
        id: ring
        property color color
        property bool isArc: false
        readonly property real _radius: (width - strokeWidth) / 2
        readonly property real strokeWidth: 2.5

        // No layer: the software renderer smooths the stroke itself, and a layer over this shape kept
        // the texture of the look it was first drawn in, so a change of colour never showed.

        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: ring._radius
                radiusY: ring._radius
                startAngle: -90
                sweepAngle: ring.isArc ? 270 : 360
            }
        }
    }

    Item {
        id: box
        width: 234
        height: 234
        anchors.horizontalCenter: parent.horizontalCenter

        // Neutral raised shadow: a faint light highlight up and to the left, two soft dark shadows below.
        Item {
            anchors.fill: parent
            opacity: root.model.isOn ? 0 : 1
            Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root._easeOut } }

            SoftShadow {
                target: circle
                cornerRadius: circle.radius
                offsetX: -5
                offsetY: -5
                blurRadius: 8
                grow: 0.8
                color: Qt.rgba(1, 1, 1, 0.8)
            }
            SoftShadow {
                target: circle
                cornerRadius: circle.radius
                offsetX: 0
                offsetY: 4
                blurRadius: 6
                grow: 0.3
                color: Qt.rgba(0, 0, 0, 0.05)
            }
            SoftShadow {
                target: circle
                cornerRadius: circle.radius
                offsetX: 0
                offsetY: 12
                blurRadius: 16
                color: Qt.rgba(0, 0, 0, 0.06)
            }
        }

        // Connected: two soft glows in the brand colour.
        Item {
            anchors.fill: parent
            opacity: root.model.isOn ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root._easeOut } }

            SoftShadow {
                target: circle
                cornerRadius: circle.radius
                offsetX: 0
                offsetY: 10
                blurRadius: 16
                grow: 0.8
                color: Qt.rgba(AppTheme.brand.r, AppTheme.brand.g, AppTheme.brand.b, 0.35)
            }
            SoftShadow {
                target: circle
                cornerRadius: circle.radius
                offsetX: 0
                offsetY: 0
                blurRadius: 26
                color: Qt.rgba(AppTheme.brand.r, AppTheme.brand.g, AppTheme.brand.b, 0.18)
            }
        }

        Rectangle {
            id: circle
            objectName: "powerCircle"
            width: 173
            height: 173
            radius: width / 2
            anchors.centerIn: parent
            color: root.model.circleColor
            Behavior on color { ColorAnimation { duration: 400; easing.type: Easing.Bezier; easing.bezierCurve: root._easeOut } }

            StrokeRingPainter {
                id: ring
                objectName: "powerRing"
                width: 140
                height: 140
                anchors.centerIn: parent
                color: root.model.ringColor
                isArc: root.model.ringIsArc
                // One clockwise turn per second while connecting.
                readonly property bool spinning: spin.running
                readonly property int turnMs: spin.duration

                // Paced with the other animations, as in Spinner.
                NumberAnimation on rotation {
                    id: spin
                    from: 0
                    to: 360
                    duration: 1000
                    loops: Animation.Infinite
                    running: root.model.isConnecting
                    onRunningChanged: if (!running) ring.rotation = 0
                }
            }

            Column {
                anchors.centerIn: parent
                spacing: 6
                Glyph {
                    name: "power"
                    size: 32
                    color: root.model.contentColor
                    anchors.horizontalCenter: parent.horizontalCenter
                }
                Text {
                    objectName: "powerLabel"
                    text: root.model.label
                    color: root.model.contentColor
                    font.pixelSize: 15
                    font.weight: AppTheme.semiBold
                    anchors.horizontalCenter: parent.horizontalCenter
                }
            }

            // Only the circle reacts: the corners of the square box around it do not.
            MouseArea {
                objectName: "powerTapArea"
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                containmentMask: Shape {
                    width: circle.width
                    height: circle.height
                    containsMode: Shape.FillContains
                    ShapePath {
                        strokeWidth: -1
                        PathAngleArc {
                            centerX: circle.width / 2; centerY: circle.height / 2
                            radiusX: circle.width / 2; radiusY: circle.height / 2
                            startAngle: 0; sweepAngle: 360
                        }
                    }
                }
                onClicked: root.tapped()
            }
        }
    }

    Text {
        objectName: "powerStatus"
        text: root.model.statusText
        color: AppTheme.secondaryText
        font.pixelSize: 14
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Text {
        objectName: "powerDuration"
        text: root.model.durationText
        color: AppTheme.primaryText
        font.pixelSize: 22
        font.weight: AppTheme.semiBold
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
