import QtQuick
import Tunvexa

// The server sheet as a modal bottom sheet, at most 82 % of the window high. A tap on a server reports
// its id through `select` and then closes the sheet; a sheet reports one choice at most, and closing it
// in any other way chooses nothing.
BottomSheet {
    id: modal
    objectName: "nodeSelectionModal"

    // Id of the node selected when the sheet opened; -1 for none.
    property int selectedNodeId: -1
    // Set by the first choice: taps while the sheet slides away choose nothing more.
    property bool chosen: false

    signal select(int nodeId)

    maxHeightFraction: 0.82
    contentImplicitHeight: content.implicitHeight

    NodeSelectionSheet {
        id: content
        anchors.fill: parent
        selectedNodeId: modal.selectedNodeId
        onSelect: nodeId => {
            if (modal.chosen)
                return
            modal.chosen = true
            modal.select(nodeId)
            modal.close()
        }
    }
}
