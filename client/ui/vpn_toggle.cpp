/*
 * Chooses the connect button's action from the state, the selection and the node list, using
 * `switchesToChosenNode` as the stop test.
 */
#include "ui/vpn_toggle.h"

VpnTogglePlan planVpnToggle(VpnConnectionState state, const std::optional<ServerNode>& selected,
                            const QList<ServerNode>& nodes) {
    if (switchesToChosenNode(state)) return {VpnTogglePlan::Action::stop, std::nullopt, false};
    if (selected) return {VpnTogglePlan::Action::start, selected, false};
    if (nodes.isEmpty()) return {VpnTogglePlan::Action::needServer, std::nullopt, false};
    // Nothing is selected but nodes exist, so the first node starts and `selectFirst` asks the
    // caller to select it.
    return {VpnTogglePlan::Action::start, nodes.first(), true};
}

bool switchesToChosenNode(VpnConnectionState state) {
    return state == VpnConnectionState::connected || state == VpnConnectionState::connecting;
}
