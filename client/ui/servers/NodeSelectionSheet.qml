pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tunvexa

// The content of the server sheet: title, hint and speed-test button, then one location card per node
// of the node list. The highlighted card is the node selected when the sheet opened; the list, the
// latencies and the test button follow the node list service as it notifies. A tap on a card reports
// the node's id through `select`; a node the tunnel core would refuse is greyed with the reason and
// reports nothing.
Item {
    id: sheet

    // Id of the node selected when the sheet opened; -1 for none.
    property int selectedNodeId: -1
    readonly property AppLocalizations l10n: Shell.l10n

    // An available card is this tall; an unavailable one grows to show its whole name and reason, which
    // the sheet's height leaves to the list's scrolling.
    readonly property int rowHeight: 48

    signal select(int nodeId)

    // Worked out from the number of rows, never from the list's laid-out content: asking the list how tall
    // its content is makes it create a card for every node, thousands in a large subscription.
    implicitHeight: header.height + 16 + Math.max(0, list.count * (rowHeight + list.spacing) - list.spacing)

    NodeSheetModel {
        id: rows
        subscription: SubscriptionService
        localeCode: SettingsService.localeCode
        selectedNodeId: sheet.selectedNodeId
    }

    RowLayout {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 12

        Column {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "sheetTitle"
                width: parent.width
                text: sheet.l10n.chooseServer
                color: AppTheme.primaryText
                font.pixelSize: 18
                font.weight: AppTheme.semiBold
                elide: Text.ElideRight
            }
            Text {
                objectName: "sheetHint"
                width: parent.width
                text: sheet.l10n.speedTestHint
                color: AppTheme.hint
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }

        SpeedTestButton {
            objectName: "speedTestButton"
            testing: rows.isPinging
            onClicked: rows.startTest()
        }
    }

    ListView {
        id: list
        objectName: "nodeList"
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        spacing: 8
        model: rows
        boundsBehavior: Flickable.StopAtBounds

        delegate: LocationCard {
            required property int nodeId
            required property string flagCode
            required property string displayName
            required property bool isSelected
            required property bool isTesting
            required property string latency
            required property color tone
            required property bool bold
            required property bool isAvailable
            required property string unavailableNote
            required property string protocolVerdict
            required property color protocolTone

            objectName: "locationCard_" + nodeId
            width: ListView.view.width
            height: Math.max(sheet.rowHeight, implicitHeight)
            flag: flagCode
            name: displayName
            selected: isSelected
            spinning: isTesting
            latencyText: latency
            latencyColor: tone
            latencyBold: bold
            available: isAvailable
            note: unavailableNote
            verdictText: protocolVerdict
            verdictColor: protocolTone
            onTapped: if (rows.canChoose(nodeId)) sheet.select(nodeId)
        }
    }
}
