#pragma once

#include <QList>
#include <optional>

#include "models/server_node.h"
#include "models/vpn_status.h"

// What a press of the connect button does.
struct VpnTogglePlan {
    enum class Action {
        stop,        // end the connection or the attempt under way
        start,       // connect through `node`
        needServer,  // no node to connect through: tell the user and change nothing
    };
    Action action = Action::needServer;
    std::optional<ServerNode> node;
    // The node was not selected before: select it so the server card shows what is connected.
    bool selectFirst = false;
};

// Connected or connecting stops; otherwise the selected node starts, or the first of the list when
// none is selected.
VpnTogglePlan planVpnToggle(VpnConnectionState state, const std::optional<ServerNode>& selected,
                            const QList<ServerNode>& nodes);

// A server chosen in the sheet is switched to at once only while a connection is up or under way.
bool switchesToChosenNode(VpnConnectionState state);
