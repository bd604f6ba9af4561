import QtQuick
import Tunvexa

// A small line picture by name (house, document, gear, mail, lock, eye, ...) in one colour, drawn from
// its SVG once per name, colour and size by the glyph picture provider. Unknown names draw nothing.
Item {
    id: root

    property string name
    property color color: "black"
    property real size: 24

    implicitWidth: size
    implicitHeight: size

    Image {
        readonly property real side: Math.min(root.width, root.height)
        anchors.centerIn: parent
        width: side
        height: side
        visible: status === Image.Ready
        sourceSize.width: Math.ceil(side * AppTheme.pictureScale)
        sourceSize.height: Math.ceil(side * AppTheme.pictureScale)
        source: root.name.length > 0 && side > 0
                ? "image://glyph/" + root.name + "/" + AppTheme.pictureColour(root.color) : ""
        smooth: true
    }
}
