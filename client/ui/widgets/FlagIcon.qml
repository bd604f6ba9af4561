import QtQuick
import Tunvexa

// The flag picture of a flag code, `size` pixels high in a box 32 pixels wide, scaled to fit with
// corners rounded by 4; a code the application has no picture for shows its letters instead.
Item {
    id: root

    property string code
    property real size: 24

    implicitWidth: 32
    implicitHeight: size

    Image {
        id: picture
        objectName: "flagPicture"
        // Every flag is 4:3.
        readonly property real pictureWidth: Math.min(32, root.size * 4 / 3)
        anchors.centerIn: parent
        width: pictureWidth
        height: pictureWidth * 3 / 4
        sourceSize.width: Math.ceil(width * AppTheme.pictureScale)
        sourceSize.height: Math.ceil(height * AppTheme.pictureScale)
        source: root.code.length > 0 ? "image://flag/" + root.code.toLowerCase() : ""
        smooth: true
        visible: status === Image.Ready
    }

    Text {
        objectName: "flagLetters"
        anchors.centerIn: parent
        // A long code shrinks to the box rather than spilling over the name beside it.
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 6
        visible: picture.status !== Image.Ready
        text: root.code
        font.pixelSize: 11
        font.bold: true
        color: AppTheme.primaryText
    }
}
