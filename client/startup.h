#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "account/api_client.h"
#include "account/api_resolver.h"
#include "platform/font_assets.h"
#include "settings/preference_store.h"
#include "tunnel/engine/desktop_vpn_engine.h"
#include "tunnel/tunnel_health_monitor.h"

class AuthService;
class ConnectionController;
class ConnectionNotifications;
class DesktopNotifier;
class PrivilegedChannel;
class ConnectionStateLogger;
class ServerFailover;
class LogService;
class QQuickView;
class SettingsService;
class SubscriptionService;
class SystemEvents;
class TerminationSignals;
class TrayFacility;
class TrayService;
class TunnelRecheck;
class UserCoreProtocolProbe;
class VpnClientAppState;
class VpnService;
class WindowControl;

// Gives the main window its fixed shape: 404 × 858 logical pixels, neither resizable nor maximizable,
// a close button that does not close it, and the title "Tunvexa".
void setUpMainWindow(WindowControl& window);

// The client's start-up, in its fixed order: typeface and look, settings, the services, the window,
// stage B (tray, desktop notifications, log and state wiring, node hand-over), the window's content with
// the services published to QML, and only then the steps that may wait on the network: endpoint
// discovery and the automatic login. The window thus appears whatever the network does, its login screen
// showing the automatic login under way until it ends. Everything it creates lives as long as this
// object, which `main` keeps until the process ends.
class Startup : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The tray facility to show the icon with; null gives the desktop's system tray.
        std::function<std::unique_ptr<TrayFacility>()> makeTray;
        std::chrono::milliseconds trayDebounce{100};
        // How the tray's exit item and the termination signals end the process; null leaves the event
        // loop with the code.
        std::function<void(int)> exitProcess;
        // Whether SIGINT and SIGTERM leave through the exit sequence (the product does; tests do not).
        bool watchTerminationSignals = false;
        // Whether waking from sleep and default-network changes recheck a connected tunnel (the product
        // does; tests drive the check themselves).
        bool watchSystemEvents = false;
        // Periods of the tunnel engine and where the rule-set files are copied from; tests shorten the
        // one and point the other at small files of their own.
        DesktopVpnEngineOptions engineOptions;
        QString ruleSetSource = QStringLiteral(":/assets/rule-sets");
        // Periods and limits of the connected tunnel's health checks.
        TunnelHealthMonitor::Options health;
        // The preference file; empty gives the platform's preference store (tests keep their own file,
        // since the platform's location is fixed once per process).
        QString preferenceFile;
        // The latency probe's connect limit.
        std::chrono::milliseconds probeTimeout{3000};
        // Time limits of endpoint discovery and of the account API's login requests.
        HttpLimits discoveryLimits = ApiResolver::kDefaultLimits;
        HttpLimits accountLimits = ApiClient::kDefaultLimits;
        // Started at login: the window stays hidden behind the tray icon (shown all the same when there
        // is no system tray to bring it back from).
        bool startMinimized = false;
    };

    explicit Startup(Options options);
    Startup() : Startup(Options{}) {}
    ~Startup() override;

    // Every step, in order. Raises what a step that is not guarded raises.
    [[nodiscard]] QCoro::Task<void> run();

    // The steps one by one, for tests and benchmarks that need only a part.
    void applyTheme();
    [[nodiscard]] QCoro::Task<void> loadSettings();
    // The services in their order (session, node list, log, VPN), the logout hook, the saved node.
    [[nodiscard]] QCoro::Task<void> createServices();
    void setUpWindow();
    [[nodiscard]] QCoro::Task<void> stageB();
    void startInterface();
    // Endpoint discovery into AppConfig, then the automatic login with the stored credentials.
    [[nodiscard]] QCoro::Task<void> signIn();

    PreferenceStore& preferences() { return *prefs_; }
    SettingsService& settings() { return *settings_; }
    AuthService& auth() { return *auth_; }
    SubscriptionService& subscription() { return *subscription_; }
    LogService& log() { return *log_; }
    VpnService& vpn() { return *vpn_; }
    ConnectionController& controller() { return *controller_; }
    TunnelHealthMonitor& health() { return *health_; }
    ServerFailover& failover() { return *failover_; }
    TrayService& tray() { return *tray_; }
    ConnectionNotifications& notifications() { return *notifications_; }
    WindowControl& window() { return *window_; }
    QQuickView& view() { return *view_; }
    VpnClientAppState& shell() { return *shell_; }

    // Shows and raises the window: at once when its content is up, else as soon as it is, even when
    // started minimised.
    void showWindow();

    // The one tray service of the process, once stage B has made it.
    static TrayService* trayService();

private:
    Options options_;
    bool showRequested_ = false;
    std::future<BundledFonts> fonts_;
    std::unique_ptr<PreferenceStore> prefs_;
    std::unique_ptr<PrivilegedChannel> channel_;
    // Goes after the node list that uses it.
    std::unique_ptr<UserCoreProtocolProbe> protocolProbe_;
    std::unique_ptr<SettingsService> settings_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<SubscriptionService> subscription_;
    std::unique_ptr<LogService> log_;
    std::unique_ptr<VpnService> vpn_;
    // Goes before the services it drives.
    std::unique_ptr<ConnectionController> controller_;
    // Restarts through the controller; goes before it.
    std::unique_ptr<TunnelHealthMonitor> health_;
    // Goes before the controller it switches through.
    std::unique_ptr<ServerFailover> failover_;
    std::unique_ptr<TrayFacility> trayFacility_;
    std::unique_ptr<TrayService> tray_;
    std::unique_ptr<ConnectionStateLogger> stateLogger_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<ConnectionNotifications> notifications_;
    std::unique_ptr<TerminationSignals> terminationSignals_;
    std::unique_ptr<SystemEvents> systemEvents_;
    std::unique_ptr<TunnelRecheck> tunnelRecheck_;
    // The window goes first at destruction: its bindings read the services above.
    std::unique_ptr<VpnClientAppState> shell_;
    std::unique_ptr<QQuickView> view_;
    std::unique_ptr<WindowControl> window_;
};
