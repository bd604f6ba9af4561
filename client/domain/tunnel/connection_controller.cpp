#include "tunnel/connection_controller.h"

#include <QPointer>
#include <utility>

#include "account/auth_service.h"
#include "core/detached_task.h"
#include "nodes/outbound_check.h"
#include "nodes/subscription_service.h"
#include "settings/settings_service.h"
#include "tunnel/vpn_service.h"

VpnTogglePlan planVpnToggle(VpnConnectionState state, const std::optional<ServerNode>& selected,
                            const QList<ServerNode>& nodes) {
    if (switchesToChosenNode(state)) return {VpnTogglePlan::Action::stop, std::nullopt, false};
    if (selected && !outboundProblem(*selected)) return {VpnTogglePlan::Action::start, selected, false};
    const std::optional<ServerNode> usable = firstUsableNode(nodes);
    if (!usable) return {VpnTogglePlan::Action::needServer, std::nullopt, false};
    return {VpnTogglePlan::Action::start, usable, true};
}

bool switchesToChosenNode(VpnConnectionState state) {
    return state == VpnConnectionState::connected || state == VpnConnectionState::connecting;
}

namespace {

// Failures of the tunnel operations nobody waits for.
const QString kVpnLead = QStringLiteral("[VPN] ");

}  // namespace

ConnectionController::ConnectionController(AuthService& auth, SettingsService& settings,
                                           SubscriptionService& subscription, VpnService& vpn,
                                           QObject* parent)
    : QObject(parent), auth_(auth), settings_(settings), subscription_(subscription), vpn_(vpn) {
    connect(&vpn_, &Observable::changed, this, &ConnectionController::_applyDeferredMode);
    subscription_.setTunnelLatency(&vpn_);
}

ConnectionController::~ConnectionController() {
    subscription_.setTunnelLatency(nullptr);
}

bool ConnectionController::_isSmart() const {
    return settings_.routingMode() == ProxyMode::smart;
}

bool ConnectionController::_isUnderWay() const {
    return switchesToChosenNode(vpn_.state());
}

std::optional<ServerNode> ConnectionController::_nodeToConnect() const {
    const std::optional<ServerNode>& selected = subscription_.selectedNode();
    if (selected && !outboundProblem(*selected)) return selected;
    return firstUsableNode(subscription_.nodes());
}

bool ConnectionController::_mayStart(const ServerNode& node) const {
    // The tray and the automatic connects reach here without the window: after a logout the previous
    // account's servers must not carry the machine's traffic while the window shows the login form.
    if (auth_.isAuthenticated()) return true;
    qCWarning(lcTunnel).noquote() << "[VPN] Not connecting through " + node.name + ": signed out";
    return false;
}

bool ConnectionController::_startTunnel(const ServerNode& node, bool smartMode) {
    if (!_mayStart(node)) return false;
    detach(vpn_.start(node, subscription_.nodes(), smartMode), lcTunnel(), kVpnLead);
    return true;
}

void ConnectionController::_noteUserAction() {
    ++userActions_;
    emit userActed();
}

bool ConnectionController::toggleConnection() {
    _noteUserAction();
    const VpnTogglePlan plan =
        planVpnToggle(vpn_.state(), subscription_.selectedNode(), subscription_.nodes());
    switch (plan.action) {
        case VpnTogglePlan::Action::stop:
            detach(vpn_.stop(), lcTunnel(), kVpnLead);
            return true;
        case VpnTogglePlan::Action::needServer:
            return false;
        case VpnTogglePlan::Action::start:
            if (plan.selectFirst) subscription_.selectNode(plan.node);
            return _startTunnel(*plan.node, _isSmart());
    }
    return false;
}

// The actions below that wait check afterwards that the controller is still there: nobody waits for
// them, so their owner may have ended it (and the services) in the meantime.

QCoro::Task<void> ConnectionController::chooseNode(ServerNode node) {
    _noteUserAction();
    co_await _moveToNode(std::move(node), NodeChoice::user);
}

QCoro::Task<void> ConnectionController::switchServerAutomatically(ServerNode node) {
    co_await _moveToNode(std::move(node), NodeChoice::automatic);
}

QCoro::Task<void> ConnectionController::_moveToNode(ServerNode node, NodeChoice choice) {
    const QPointer<ConnectionController> self(this);
    // The screens offer no such server; choosing it would drop a working connection for one that fails.
    if (const std::optional<QString> problem = outboundProblem(node)) {
        qCWarning(lcTunnel).noquote() << "[VPN] Server " + node.name + " cannot be used: " + *problem;
        co_return;
    }
    if (choice == NodeChoice::user)
        subscription_.selectNode(node);
    else
        subscription_.showNodeInUse(node);
    if (!_isUnderWay()) co_return;
    const quint64 userActionsBefore = userActions_;
    const bool switched = co_await vpn_.switchNode(node);
    if (switched || !self || !_mayStart(node)) co_return;
    if (choice == NodeChoice::automatic && userActions_ != userActionsBefore) co_return;
    co_await vpn_.start(node, subscription_.nodes(), _isSmart());
}

QCoro::Task<void> ConnectionController::switchOrReconnect() {
    _noteUserAction();
    const QPointer<ConnectionController> self(this);
    if (!_isUnderWay()) co_return;
    const std::optional<ServerNode> target = _nodeToConnect();
    if (!target) co_return;
    const bool switched = co_await vpn_.switchNode(*target);
    if (switched || !self) co_return;
    co_await reconnect();
}

QCoro::Task<void> ConnectionController::changeMode(ProxyMode mode) {
    _noteUserAction();
    detach(settings_.setRoutingMode(mode), lcSettings(),
           QStringLiteral("[Settings] Saving the routing mode failed: "));
    const bool smart = mode == ProxyMode::smart;
    if (!_isUnderWay() || _deferWhileConnecting(smart)) co_return;
    co_await _switchModeOrRestart(smart);
}

QCoro::Task<void> ConnectionController::_switchModeOrRestart(bool smartMode) {
    const QPointer<ConnectionController> self(this);
    const bool switched = co_await vpn_.switchMode(smartMode);
    if (switched || !self) co_return;
    const std::optional<ServerNode> node = subscription_.selectedNode();
    if (!node) co_return;
    _startTunnel(*node, smartMode);
}

QCoro::Task<void> ConnectionController::switchModeOrReconnect(bool smartMode) {
    _noteUserAction();
    const QPointer<ConnectionController> self(this);
    if (!_isUnderWay() || _deferWhileConnecting(smartMode)) co_return;
    const bool switched = co_await vpn_.switchMode(smartMode);
    if (switched || !self) co_return;
    co_await reconnect();
}

bool ConnectionController::_deferWhileConnecting(bool smartMode) {
    if (vpn_.state() != VpnConnectionState::connecting) return false;
    // The latest choice wins; one equal to the attempt's own mode needs nothing once it is connected.
    if (smartMode == vpn_.smartMode())
        deferredSmartMode_.reset();
    else
        deferredSmartMode_ = smartMode;
    return true;
}

void ConnectionController::_applyDeferredMode() {
    if (!deferredSmartMode_) return;
    switch (vpn_.state()) {
        case VpnConnectionState::connecting:
            return;
        case VpnConnectionState::connected: {
            const bool smart = *std::exchange(deferredSmartMode_, std::nullopt);
            qCInfo(lcTunnel).noquote() << QString("[VPN] Applying the %1 mode chosen while connecting")
                                              .arg(smart ? "smart" : "global");
            detach(_switchModeOrRestart(smart), lcTunnel(), kVpnLead);
            return;
        }
        case VpnConnectionState::disconnected:
        case VpnConnectionState::disconnecting:
            // The attempt failed or was stopped: the next one starts in the stored mode anyway.
            deferredSmartMode_.reset();
            return;
    }
}

QCoro::Task<void> ConnectionController::reconnect() {
    const QPointer<ConnectionController> self(this);
    co_await vpn_.stopAndWaitCleanup(VpnService::BlockAfterStop::keep);
    if (!self) co_return;
    const std::optional<ServerNode> node = _nodeToConnect();
    if (!node) co_return;
    // The routing mode as stored now, that is a mode just chosen.
    _startTunnel(*node, _isSmart());
}

QCoro::Task<bool> ConnectionController::login(QString email, QString password) {
    const QPointer<ConnectionController> self(this);
    const bool signedIn = co_await auth_.login(std::move(email), std::move(password));
    if (signedIn && self) handOverNodes();
    co_return signedIn;
}

void ConnectionController::handOverNodes() {
    if (!auth_.isAuthenticated()) {
        // The next sign-in hands its servers over even when they are the ones this session had.
        handedOver_.reset();
        // Signed out, the sheet and the tray offer nothing to connect through.
        if (!subscription_.nodes().isEmpty()) subscription_.clearNodes();
        return;
    }
    if (auth_.nodes().isEmpty() || handedOver_ == auth_.nodes()) return;
    handedOver_ = auth_.nodes();
    subscription_.setNodes(auth_.nodes());
    _selectUsableNode();
    detach(subscription_.pingAllNodes(), lcNodes(), QStringLiteral("[Nodes] "));
    if (!std::exchange(connectOnSignIn_, false) || !settings_.connectOnStart() || _isUnderWay()) return;
    if (const std::optional<ServerNode> node = _nodeToConnect()) {
        qCInfo(lcTunnel).noquote() << "[VPN] Connecting on start through " + node->name;
        _startTunnel(*node, _isSmart());
    }
}

void ConnectionController::_selectUsableNode() {
    const std::optional<ServerNode>& selected = subscription_.selectedNode();
    if (selected && !outboundProblem(*selected)) return;
    // A stored choice of a server the core would refuse, or none at all: the first one it takes.
    const std::optional<ServerNode> usable = firstUsableNode(subscription_.nodes());
    if (selected || usable) subscription_.selectNode(usable);
}

QCoro::Task<void> ConnectionController::switchPackage(VpnPackage package) {
    _noteUserAction();
    const QPointer<ConnectionController> self(this);
    if (_isUnderWay()) {
        co_await vpn_.stopAndWaitCleanup();
        if (!self) co_return;
    }
    auth_.selectPackage(package);
    // Where the session's notification already handed the package's servers over, setting them again
    // would only drop the latencies being measured.
    if (handedOver_ != package.nodes) {
        handedOver_ = package.nodes;
        subscription_.setNodes(package.nodes);
    }
    subscription_.selectNode(firstUsableNode(subscription_.nodes()));
}
