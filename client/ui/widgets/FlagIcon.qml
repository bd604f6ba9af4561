import QtQuick
import Qt5Compat.GraphicalEffects
import Tunvexa

// The flag picture of a flag code, `size` points high in a box 32 points wide, scaled to fit with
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
        anchors.centerIn: parent
        width: Math.min(32, root.size * (implicitHeight > 0 ? implicitWidth / implicitHeight : 4 / 3))
        height: width * (implicitWidth > 0 ? implicitHeight / implicitWidth : 3 / 4)
        source: root.code.length > 0 ? "qrc:/assets/flags/" + root.code.toLowerCase() + ".png" : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        visible: status === Image.Ready
        // The software renderer draws no shader effects: there the corners stay square.
        layer.enabled: visible && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: OpacityMask {
            maskSource: Rectangle {
                width: picture.width
                height: picture.height
                radius: 4
            }
        }
    }

    Text {
        objectName: "flagLetters"
        anchors.centerIn: parent
        visible: picture.status !== Image.Ready
        text: root.code
        font.pixelSize: 11
        font.bold: true
        color: AppTheme.primaryText
    }
}
