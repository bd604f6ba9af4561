#pragma once

#include <QString>
#include <optional>

// The highlighted row of the server and package sheets: the one that was selected when the sheet
// opened, kept for the life of the sheet. Nothing selected highlights nothing.
bool isSelectedNode(int nodeId, std::optional<int> selectedNodeId);
bool isSelectedPackage(const QString& uuid, const std::optional<QString>& selectedUuid);
