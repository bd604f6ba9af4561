#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "nodes/protocol_verdict.h"
#include "nodes/server_node.h"
#include "settings/proxy_mode.h"
#include "tray/tray_facility.h"
#include "tunnel/vpn_status.h"

class AuthService;
class ConnectionController;
class SettingsService;
class SubscriptionService;
class TunnelHealthMonitor;
class VpnService;
class WindowControl;

// The services whose state the tray menu mirrors. Of the account session the menu shows nothing but
// follows its changes. The health monitor, when there is one, adds its last check to the tooltip.
struct TrayServiceSources {
    AuthService& auth;
    SettingsService& settings;
    SubscriptionService& subscription;
    VpnService& vpn;
    TunnelHealthMonitor* health = nullptr;
};

// The tray icon and its menu: a live mirror of the connection, the node list, the settings and the
// session, from which the user shows the window, connects or disconnects, tests latency, picks a server,
// switches the routing mode and the language, and quits. The menu speaks the window's texts in the
// language the settings hold, and it is rebuilt only when one of the seven values it shows changed, at most
// once per quiet debounce period. Its
// connection actions are the connection controller's, with the tray's own fallbacks.
class TrayService : public QObject {
    Q_OBJECT
public:
    using ExitFunction = std::function<void(int)>;

    // `window` may be null (nothing to show). `exitProcess` ends the process with a code; the default
    // leaves the application's event loop with it.
    TrayService(ConnectionController& controller, const TrayServiceSources& sources, TrayFacility& tray,
                WindowControl* window, std::chrono::milliseconds debounce = std::chrono::milliseconds(100),
                ExitFunction exitProcess = {}, QObject* parent = nullptr);

    // Shows the icon, listens to the four services and builds the first menu. Raises AppError when the
    // icon cannot be shown; nothing is listened to then. A second call does nothing.
    [[nodiscard]] QCoro::Task<void> initialize();
    bool isInitialized() const { return initialized_; }

    // The exit sequence of the menu's exit item: the tunnel shut down, the icon removed, the process
    // ended with code 0, each step whatever the previous one did.
    void exitApplication();

private:
    friend class TrayServiceTest;

    // The window's texts in the language the settings hold now.
    const AppLocalizations& _texts() const;
    // The label of one server entry: check mark or two spaces, the name, the latency result and the
    // protocol verdict, when there is one.
    QString _buildNodeLabel(const QString& name, bool isSelected, std::optional<int> latency, bool hasLatency,
                            std::optional<ProtocolVerdict> verdict = std::nullopt) const;
    // The connect item's text and the icon's tooltip in a connection state.
    QString _connectToggleText(VpnConnectionState state) const;
    static QString _tooltip(VpnConnectionState state);
    // The tooltip as shown: the state's, and while connected the last health check on a second line.
    QString _toolTipText() const;
    void _updateToolTip();
    void _scheduleRebuild();
    void _rebuildMenu();
    QList<TrayMenuItem> _buildServerMenu(bool testing);
    void _showWindow();
    // The connection actions, the controller's.
    void _handleConnectToggle();
    [[nodiscard]] QCoro::Task<void> _switchModeOrReconnect(bool smartMode);
    [[nodiscard]] QCoro::Task<void> _switchOrReconnect();
    [[nodiscard]] QCoro::Task<void> _exit();

    ConnectionController& controller_;
    AuthService& auth_;
    SettingsService& settings_;
    SubscriptionService& subscription_;
    VpnService& vpn_;
    QPointer<TunnelHealthMonitor> health_;
    TrayFacility& tray_;
    QPointer<WindowControl> window_;
    ExitFunction exitProcess_;

    bool initialized_ = false;
    QTimer rebuildTimer_;
    QString iconConnected_;
    QString iconDisconnected_;

    std::optional<VpnConnectionState> lastState_;
    std::optional<std::optional<int>> lastNodeId_;
    std::optional<ProxyMode> lastMode_;
    std::optional<bool> lastTesting_;
    std::optional<qsizetype> lastNodeCount_;
    std::optional<QString> lastLanguage_;
    std::optional<bool> lastSignedIn_;
    // Made again only when the language changes.
    mutable std::unique_ptr<AppLocalizations> texts_;
};
