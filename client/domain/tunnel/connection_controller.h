#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "account/vpn_package.h"
#include "nodes/server_node.h"
#include "settings/proxy_mode.h"
#include "tunnel/vpn_status.h"

class AuthService;
class SettingsService;
class SubscriptionService;
class VpnService;

// What a press of the connect button does.
struct VpnTogglePlan {
    enum class Action {
        stop,        // end the connection or the attempt under way
        start,       // connect through `node`
        needServer,  // no node to connect through: change nothing
    };
    Action action = Action::needServer;
    std::optional<ServerNode> node;
    // The node was not selected before: select it so the server card shows what is connected.
    bool selectFirst = false;
};

// Connected or connecting stops; otherwise the selected node starts, or the first of the list the tunnel
// core would take when none is selected or the selected one is not such a node.
VpnTogglePlan planVpnToggle(VpnConnectionState state, const std::optional<ServerNode>& selected,
                            const QList<ServerNode>& nodes);

// A server or mode chosen is applied to the tunnel at once only while a connection is up or under way.
bool switchesToChosenNode(VpnConnectionState state);

// Every user action on the connection, whether it comes from the window or from the tray: connect and
// disconnect, choosing a server, changing the routing mode, handing the account's servers to the node
// list after a login, switching packages. Where the tray falls back differently from the window, the
// tray's follow-ups are their own methods here. Start-up owns the one instance; it outlives every screen.
class ConnectionController : public QObject {
    Q_OBJECT
public:
    // The node list measures latencies through `vpn` while it is up, until the controller goes.
    ConnectionController(AuthService& auth, SettingsService& settings, SubscriptionService& subscription,
                         VpnService& vpn, QObject* parent = nullptr);
    ~ConnectionController() override;

    // The connect button and the tray's connect item: stops a connection that is up or under way,
    // otherwise connects through the selected node (or the first one, which it selects) in the stored
    // routing mode. Neither is waited for. False when there is no node to connect through, or while
    // signed out: nothing changed.
    bool toggleConnection();

    // A server chosen in the server sheet: selects it and, while a connection is up or under way, moves
    // the tunnel to it: in place when possible, otherwise by starting on it, which replaces the running
    // tunnel core.
    [[nodiscard]] QCoro::Task<void> chooseNode(ServerNode node);
    // The automatic switch's move to `node`: as `chooseNode`, except that the server card and the tray
    // show `node` while the user's stored choice stays as it was, and that a user's action while the
    // switch in place runs cancels the full restart after a failed one.
    [[nodiscard]] QCoro::Task<void> switchServerAutomatically(ServerNode node);
    // The tray's follow-up once a server was picked in its menu: while a connection is up or under way,
    // switches the tunnel to the selected node (else the first) in place, falling back to a full
    // reconnect.
    [[nodiscard]] QCoro::Task<void> switchOrReconnect();

    // The settings tab's mode card: stores the mode (not waited for) and, while a connection is up,
    // switches it in place; when that fails the selected node is started in the new mode without
    // stopping first. While an attempt is still connecting, the mode waits and is applied the same way
    // once the attempt has connected.
    [[nodiscard]] QCoro::Task<void> changeMode(ProxyMode mode);
    // The tray's follow-up once a mode was picked in its menu (and stored): while a connection is up,
    // switches it in place, falling back to a full reconnect. While an attempt is still connecting, the
    // mode waits and is applied once the attempt has connected.
    [[nodiscard]] QCoro::Task<void> switchModeOrReconnect(bool smartMode);

    // The login screen's submit: the session's login and, once signed in, the node hand-over. True
    // when signed in.
    [[nodiscard]] QCoro::Task<bool> login(QString email, QString password);
    // The node hand-over, run when the session's nodes change: while signed in with servers that the
    // node list has not had from this session yet (a sign-in, another package, a refresh that changed
    // them), the node list takes them, selects its first node when none is selected and starts a latency
    // test (not waited for); signed out, the node list is emptied. Otherwise nothing happens, so that
    // the list keeps its selection and latencies.
    void handOverNodes();
    // Connect on start: the first hand-over from now on (the automatic login at start-up, else the
    // first login by hand) connects through the last server chosen (else the first) when the setting is
    // on by then and no connection is up or under way. Start-up arms it once.
    void connectOnStartWhenSignedIn() { connectOnSignIn_ = true; }

    // Makes `package` the active one: a connection up or under way is stopped first and its tunnel core
    // waited for, then the session takes the package, the node list gets its nodes and its first node
    // (or none) is selected. The VPN stays disconnected afterwards.
    [[nodiscard]] QCoro::Task<void> switchPackage(VpnPackage package);

    // Stops the tunnel, waits for its clean-up, and starts the selected node (else the first) in the
    // stored routing mode (not waited for). A tunnel found dead after a resume is restarted this way, and
    // so is one that ended under the traffic block, which stays in place throughout.
    [[nodiscard]] QCoro::Task<void> reconnect();

signals:
    // The user connected or disconnected, chose a server or a mode, or switched packages.
    void userActed();

private:
    enum class NodeChoice { user, automatic };
    [[nodiscard]] QCoro::Task<void> _moveToNode(ServerNode node, NodeChoice choice);
    void _noteUserAction();
    // True when the mode has to wait for the attempt under way, which then takes it once connected.
    bool _deferWhileConnecting(bool smartMode);
    // Hands a waiting mode to the tunnel once it is up; forgets it once the attempt has ended otherwise.
    void _applyDeferredMode();
    // Switches the connected tunnel to the mode in place, else restarts it in that mode.
    [[nodiscard]] QCoro::Task<void> _switchModeOrRestart(bool smartMode);
    // The selected node, else the first of the list; only a node the tunnel core would take.
    std::optional<ServerNode> _nodeToConnect() const;
    // False, with a console line, while signed out: no start goes ahead then.
    bool _mayStart(const ServerNode& node) const;
    // Starts the tunnel through `node` when it may (not waited for); false when it may not.
    bool _startTunnel(const ServerNode& node, bool smartMode);
    // Keeps a selection the tunnel core would take, else selects the first such node (or nothing).
    void _selectUsableNode();
    bool _isSmart() const;
    bool _isUnderWay() const;

    AuthService& auth_;
    SettingsService& settings_;
    SubscriptionService& subscription_;
    VpnService& vpn_;
    bool connectOnSignIn_ = false;
    // The session's servers as the node list last took them; reset when the session ends.
    std::optional<QList<ServerNode>> handedOver_;
    // A mode chosen while an attempt was connecting: the attempt runs in the mode it started with, so the
    // choice is kept until it is connected rather than lost or turned into a second attempt.
    std::optional<bool> deferredSmartMode_;
    quint64 userActions_ = 0;
};
