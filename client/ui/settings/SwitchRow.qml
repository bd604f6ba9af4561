import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tunvexa

// One setting that is on or off: a title, a hint under it and a switch. The switch only shows `checked`
// (it never flips itself), so it always agrees with the setting behind it; a tap anywhere on the row
// reports the value asked for.
Item {
    id: row

    property string title
    property string hint
    property bool checked

    signal toggled(bool checked)

    implicitHeight: Math.max(texts.implicitHeight, toggle.implicitHeight) + 20

    ColumnLayout {
        id: texts
        anchors.left: parent.left
        anchors.right: toggle.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Text {
            objectName: "switchTitle"
            Layout.fillWidth: true
            text: row.title
            color: AppTheme.primaryText
            font.pixelSize: 14
            font.weight: AppTheme.semiBold
            elide: Text.ElideRight
        }
        Text {
            objectName: "switchHint"
            Layout.fillWidth: true
            text: row.hint
            color: AppTheme.secondaryText
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
    }

    Switch {
        id: toggle
        objectName: "switchControl"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checkable: false
        checked: row.checked
        // The style fills the track of a switch that is on with the palette's dark colour.
        palette.dark: AppTheme.brand
        palette.highlight: AppTheme.brand
        onClicked: row.toggled(!row.checked)
    }

    MouseArea {
        anchors.fill: texts
        cursorShape: Qt.PointingHandCursor
        onClicked: row.toggled(!row.checked)
    }
}
