import QtQuick
import QtQuick.Layouts
import Tunvexa

// Shown while the tunnel is down and the traffic block still holds: says so, and offers to reconnect
// (the block stays throughout) or to disconnect (which lets traffic out again).
Card {
    id: card

    property string message
    property string reconnectText
    property string disconnectText

    signal reconnect
    signal disconnect

    implicitHeight: layout.implicitHeight + 32

    ColumnLayout {
        id: layout
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 12

        Text {
            objectName: "blockedMessage"
            Layout.fillWidth: true
            text: card.message
            color: AppTheme.error
            font.pixelSize: 15
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            DialogButton {
                objectName: "blockedDisconnect"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: card.disconnectText
                fill: AppTheme.background
                textColor: AppTheme.secondaryText
                onClicked: card.disconnect()
            }
            DialogButton {
                objectName: "blockedReconnect"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: card.reconnectText
                glow: true
                onClicked: card.reconnect()
            }
        }
    }
}
