#pragma once

#include <QByteArray>
#include <QList>

#include "nodes/server_node.h"

// Configuration documents exactly as the client hands them to the tunnel core: built from `nodes` (one
// node: the one-server form, more: the selector form), with the controller on a loopback port and a
// secret, as the engine sets them before every launch. The rule-set paths name the client's own copies.
namespace client_core_document {

QByteArray build(const QList<ServerNode>& nodes, bool smartMode = true);
// The selector form over one node of each protocol: what tests launch when any document of ours will do.
QByteArray typical();

}  // namespace client_core_document
