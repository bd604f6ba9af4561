pragma Singleton
import QtQuick
import Tunvexa

// The sheets and dialogs the home tab opens. Each is created over the window of `context` (an item of
// the screen that opens it), opened at once, and removes itself when closed. Every function returns the
// opened sheet or dialog.
QtObject {
    id: modals

    // Opens the server sheet; `onSelect` runs with the chosen node's id just before the sheet closes.
    // Closing the sheet in any other way chooses nothing.
    function showNodeSelectionModal(context, onSelect, selectedNodeId) {
        const sheet = nodeSheet.createObject(context, {
            "selectedNodeId": selectedNodeId === undefined || selectedNodeId === null ? -1 : selectedNodeId
        })
        sheet.chosen.connect(function (nodeId) {
            onSelect(nodeId)
            sheet.close()
        })
        sheet.open()
        return sheet
    }

    property Component nodeSheet: Component {
        BottomSheet {
            id: sheet
            objectName: "nodeSelectionModal"
            property alias selectedNodeId: content.selectedNodeId
            signal chosen(int nodeId)
            maxHeightFraction: 0.82
            contentImplicitHeight: content.implicitHeight
            NodeSelectionSheet {
                id: content
                anchors.fill: parent
                onSelect: nodeId => sheet.chosen(nodeId)
            }
        }
    }
}
