import QtQuick
import Tunvexa

// The header button of the server sheet: "Speed Test" in white on the brand colour while no test runs,
// a grey spinner and "Testing..." on light grey while one runs (then it does not react).
Rectangle {
    id: button

    property bool testing: false
    readonly property AppLocalizations l10n: Shell.l10n

    signal clicked

    implicitWidth: content.implicitWidth + 28
    implicitHeight: 36
    radius: 18
    color: testing ? AppTheme.divider : AppTheme.brand
    Behavior on color { ColorAnimation { duration: 150 } }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6

        Glyph {
            visible: !button.testing
            anchors.verticalCenter: parent.verticalCenter
            name: "gauge"
            size: 18
            color: AppTheme.surface
        }
        Spinner {
            visible: button.testing
            anchors.verticalCenter: parent.verticalCenter
            size: 14
            color: AppTheme.hint
        }
        Text {
            objectName: "speedTestLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: button.testing ? button.l10n.testing : button.l10n.speedTest
            color: button.testing ? AppTheme.hint : AppTheme.surface
            font.pixelSize: 14
            font.weight: AppTheme.semiBold
        }
    }

    MouseArea {
        objectName: "speedTestArea"
        anchors.fill: parent
        enabled: !button.testing
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.clicked()
    }
}
