import QtQuick
import Tunvexa

// The server sheet as a modal bottom sheet, at most 82 % of the window high. A tap on a server runs
// `selectAction` with its id, reports it through `select` and then closes the sheet; closing it in any
// other way chooses nothing.
BottomSheet {
    id: modal
    objectName: "nodeSelectionModal"

    // Id of the node selected when the sheet opened; -1 for none.
    property int selectedNodeId: -1
    // A function taking the chosen node's id, or nothing.
    property var selectAction

    signal select(int nodeId)

    maxHeightFraction: 0.82
    contentImplicitHeight: content.implicitHeight

    NodeSelectionSheet {
        id: content
        anchors.fill: parent
        selectedNodeId: modal.selectedNodeId
        onSelect: nodeId => {
            if (typeof modal.selectAction === "function")
                modal.selectAction(nodeId)
            modal.select(nodeId)
            modal.close()
        }
    }
}
