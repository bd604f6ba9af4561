#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "nodes/server_node.h"

// The shadowsocks method a node is written with when its document names none.
inline constexpr auto kDefaultShadowsocksMethod = "2022-blake3-aes-128-gcm";

// Why the tunnel core would refuse to start with this node's outbound in its document, or nothing when
// it would take it. The core refuses the whole document for one bad outbound, so a node that fails here
// must be left out rather than written.
std::optional<QString> outboundProblem(const ServerNode& node);

// The first node of `nodes` the tunnel core would take: what every automatic choice of a server falls back
// to, so that none of them hands the tunnel a node the window refuses.
std::optional<ServerNode> firstUsableNode(const QList<ServerNode>& nodes);
