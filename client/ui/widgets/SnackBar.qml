import QtQuick
import Tunvexa

// A brief notice floating above the bottom of its parent; it goes by itself after a few seconds or
// when the next notice replaces it.
Rectangle {
    id: bar

    property string text
    property int showMs: 4000

    function show(message) {
        text = message
        visible = true
        hideTimer.restart()
    }

    visible: false
    height: label.implicitHeight + 28
    radius: 8
    color: "#323232"

    Text {
        id: label
        objectName: "snackBarText"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        anchors.verticalCenter: parent.verticalCenter
        text: bar.text
        color: AppTheme.surface
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }

    Timer {
        id: hideTimer
        interval: bar.showMs
        onTriggered: bar.visible = false
    }
}
