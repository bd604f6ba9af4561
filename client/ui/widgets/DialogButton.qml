import QtQuick
import Tunvexa

// A 44-pixel high rounded button of the dialogs, filled with one colour; with `glow` a soft shadow of
// the same colour lies under it.
Item {
    id: button

    property string text
    property color fill: AppTheme.brand
    property color textColor: AppTheme.surface
    property bool glow: false

    signal clicked

    implicitHeight: 44

    SoftShadow {
        target: face
        visible: button.glow
        cornerRadius: face.radius
        offsetX: 0
        offsetY: 4
        blurRadius: 10
        color: Qt.rgba(button.fill.r, button.fill.g, button.fill.b, 0.35)
    }

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 12
        color: button.fill
        opacity: area.pressed ? 0.85 : 1

        Text {
            anchors.centerIn: parent
            width: parent.width - 16
            horizontalAlignment: Text.AlignHCenter
            text: button.text
            color: button.textColor
            font.pixelSize: 15
            font.weight: AppTheme.semiBold
            elide: Text.ElideRight
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
