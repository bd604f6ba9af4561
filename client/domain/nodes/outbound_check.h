#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "nodes/server_node.h"

// The shadowsocks method a node is written with when its document names none.
inline constexpr auto kDefaultShadowsocksMethod = "2022-blake3-aes-128-gcm";

// The reason given for a shadowsocks node whose document names no method, or an empty one, when the
// default method cannot take its password: which method was meant is unknown, so the reason is the
// missing method rather than a key the default would need.
inline constexpr auto kMissingMethodProblem = "no method";

// Why the tunnel core would refuse to start with this node's outbound in its document, or nothing when
// it would take it. The core refuses the whole document for one bad outbound, so a node that fails here
// must be left out rather than written.
std::optional<QString> outboundProblem(const ServerNode& node);

// The first node of `nodes` the tunnel core would take: what every automatic choice of a server falls back
// to, so that none of them hands the tunnel a node the window refuses.
std::optional<ServerNode> firstUsableNode(const QList<ServerNode>& nodes);
