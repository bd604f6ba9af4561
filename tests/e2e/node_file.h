#pragma once

#include <QList>
#include <QString>

#include "nodes/server_node.h"

// Reads the servers of an end-to-end run from a JSON array whose objects use the keys of
// ServerNode::toJson ("protocol" by its name: "vlessReality", "vmessTcp", ...). Raises AppError naming
// what it could not read.
QList<ServerNode> readNodeFile(const QString& path);
