/*
 * An empty selection matches no id or uuid.
 */
#include "widgets/sheet_selection.h"

bool isSelectedNode(int nodeId, std::optional<int> selectedNodeId) {
    return selectedNodeId.has_value() && *selectedNodeId == nodeId;
}

bool isSelectedPackage(const QString& uuid, const std::optional<QString>& selectedUuid) {
    return selectedUuid.has_value() && *selectedUuid == uuid;
}
