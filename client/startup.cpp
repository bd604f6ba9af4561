#include "startup.h"

#include <QGuiApplication>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "account/api_resolver.h"
#include "account/app_config.h"
#include "account/auth_service.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/log_categories.h"
#include "images/image_providers.h"
#include "logs/log_service.h"
#include "nodes/subscription_service.h"
#include "notifications/connection_notifications.h"
#include "platform/app_paths.h"
#include "platform/desktop_notifier.h"
#include "platform/first_frame_reveal.h"
#include "platform/font_assets.h"
#include "platform/frame_pacing.h"
#include "platform/memory_relief.h"
#include "platform/system_events.h"
#include "platform/termination_signals.h"
#include "platform/window_control.h"
#include "settings/settings_service.h"
#include "shell/hidden_window_relief.h"
#include "shell/qml_services.h"
#include "shell/vpn_client_app_state.h"
#include "theme/app_theme.h"
#include "tray/system_tray_facility.h"
#include "tray/tray_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/connection_state_logger.h"
#include "tunnel/engine/tunnel_core_process.h"
#include "tunnel/privileged/privileged_channel.h"
#include "tunnel/server_failover.h"
#include "tunnel/tunnel_recheck.h"
#include "tunnel/user_core_protocol_probe.h"
#include "tunnel/vpn_service.h"

namespace {

TrayService* g_trayService = nullptr;

}  // namespace

void setUpMainWindow(WindowControl& window) {
    const QSize size(404, 858);
    window.ensureInitialized();
    window.setMinimumSize(size);
    window.setMaximumSize(size);
    window.setSize(size);
    window.setMaximizable(false);
    window.setResizable(false);
    window.setPreventClose(true);
    window.setTitle("Tunvexa");
}

Startup::Startup(Options options)
    : options_(std::move(options)),
      prefs_(options_.preferenceFile.isEmpty() ? std::make_unique<PreferenceStore>()
                                               : std::make_unique<PreferenceStore>(options_.preferenceFile)) {
}

Startup::~Startup() {
    prefs_->onDamaged(nullptr);
    if (g_trayService == tray_.get()) g_trayService = nullptr;
}

TrayService* Startup::trayService() {
    return g_trayService;
}

QCoro::Task<void> Startup::run() {
    applyTheme();
    co_await loadSettings();
    co_await createServices();
    setUpWindow();
    co_await stageB();
    startInterface();
    // Whatever the network does, the window is up before the first request leaves.
    co_await signIn();
}

void Startup::applyTheme() {
    // The typeface comes from the application's own resources; Qt never fetches fonts over the network.
    // It is registered beside the settings, stage A and the window; the interface waits for it.
    fonts_ = loadBundledFontsInBackground();
    QGuiApplication::setFont(AppTheme::lightThemeFont());
    // One light look whatever the desktop's colour scheme.
    QGuiApplication::setPalette(AppTheme::lightThemePalette());
    // Settable once per process, before the first QML engine and window.
    static const bool styled = [] {
        QQuickStyle::setStyle("Basic");
        // The window is a few cards whose figures change once a second. The software renderer repaints
        // only the part that changed; a GPU renderer draws the whole window for every frame (on the
        // processor, where there is no GPU driver) and holds a graphics context of tens of MiB.
        // QT_QUICK_BACKEND still chooses another one.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(styled);
}

QCoro::Task<void> Startup::loadSettings() {
    settings_ = std::make_unique<SettingsService>(*prefs_);
    co_await settings_->initialize();
}

QCoro::Task<void> Startup::createServices() {
    auth_ = std::make_unique<AuthService>(*prefs_, Clock::system(), AuthService::kHeartbeatPeriod,
                                          options_.accountLimits);
    // A return to the foreground may refresh the account, as long as the session keeps its heartbeat.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, auth_.get(),
                [auth = auth_.get()](Qt::ApplicationState state) {
                    if (auth->isHeartbeatRunning()) auth->didChangeAppLifecycleState(state);
                });
    }
    subscription_ = std::make_unique<SubscriptionService>(*prefs_, options_.probeTimeout);
    log_ = std::make_unique<LogService>();
    // Told once, in the console and in the log the user can read.
    prefs_->onDamaged(
        [this](const QString& path) {
            qCWarning(lcMain).noquote()
                << "[Main] The preference file " + path +
                       " had lines that could not be read; it was written anew with the settings that could";
            log_->add(
                "The preference file was damaged and has been repaired; settings that could not be read "
                "are back at their defaults",
                LogLevel::warn);
        });
    channel_ = makePrivilegedChannel(DeliverableSettings::current());
    // Servers are tested through their protocols by the core the tunnel runs, started as this user.
    protocolProbe_ = std::make_unique<UserCoreProtocolProbe>(
        [channel = channel_.get()] { return channel->findCore(appSupportDirectory()); });
    protocolProbe_->onLogLine = [this](const QString& line) { log_->add(line, LogLevel::warn); };
    subscription_->setProtocolProbe(protocolProbe_.get());
    const auto takeProtocolChoice = [this] {
        subscription_->setTestThroughProtocol(settings_->testThroughProtocol());
    };
    takeProtocolChoice();
    connect(settings_.get(), &Observable::changed, subscription_.get(), takeProtocolChoice);
    // A tunnel core left running by a client that was killed keeps the tunnel up unseen: it goes before
    // the first screen, which then tells the truth.
    const QStringList leftover = co_await TunnelCoreProcess::stopLeftover(*channel_);
    for (const QString& line : leftover) log_->add(line, LogLevel::warn);
    vpn_ = std::make_unique<VpnService>(*channel_, options_.engineOptions, options_.ruleSetSource);
    // A traffic block a crashed run left stays until the user chooses on the home tab; it is said first.
    if (vpn_->trafficBlocked())
        log_->add(QStringLiteral("Traffic is still blocked: the last run ended while the tunnel was up"),
                  LogLevel::warn);
    const auto takeBlockChoice = [this] {
        vpn_->setBlockChoice({settings_->blockWhenTunnelDrops(), settings_->blockAllowsLocalNetwork()});
    };
    takeBlockChoice();
    connect(settings_.get(), &Observable::changed, vpn_.get(), takeBlockChoice);

    // Logging out always stops a running tunnel first.
    auth_->onLogout = [this]() -> QCoro::Task<void> { co_await vpn_->stop(); };

    co_await subscription_->initialize();
    // The window's first frame shows the automatic login under way, not a form it may replace at once.
    auth_->prepareAutomaticLogin();
}

QCoro::Task<void> Startup::signIn() {
    std::function<QCoro::Task<void>()> discovery = [this]() -> QCoro::Task<void> {
        ApiResolver resolver(*prefs_, Clock::system(), options_.discoveryLimits);
        AppConfig::setApiBaseUrl(co_await resolver.resolve());
        qCInfo(lcMain).noquote() << "[Main] API base URL: " + AppConfig::apiBaseUrl();
    };
    co_await auth_->initialize(discovery);
}

void Startup::setUpWindow() {
    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setColor(AppTheme::background());
    // The window spends most of its life hidden behind the tray icon: its graphics resources go while
    // it is hidden and are made again when it is shown.
    view_->setPersistentGraphics(false);
    view_->setPersistentSceneGraph(false);
    capFrameRate(*view_);
    new HiddenWindowRelief(view_.get(), view_->engine(), std::chrono::seconds(1), releaseFreeMemory);
    window_ = std::make_unique<WindowControl>(view_.get());
    setUpMainWindow(*window_);
}

QCoro::Task<void> Startup::stageB() {
    controller_ = std::make_unique<ConnectionController>(*auth_, *settings_, *subscription_, *vpn_);
    health_ = std::make_unique<TunnelHealthMonitor>(*vpn_, *settings_, *controller_, options_.health);
    // Follows "Switch server automatically" as the setting stands at each check.
    failover_ = std::make_unique<ServerFailover>(*settings_, *controller_, *vpn_, *subscription_);
    trayFacility_ = options_.makeTray ? options_.makeTray() : std::make_unique<SystemTrayFacility>();
    tray_ = std::make_unique<TrayService>(
        *controller_, TrayServiceSources{*auth_, *settings_, *subscription_, *vpn_, health_.get()},
        *trayFacility_, window_.get(), options_.trayDebounce, options_.exitProcess);
    g_trayService = tray_.get();
    try {
        co_await tray_->initialize();
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << "[Tray] Failed to initialize system tray: " + AppError::textOf(e);
    }

    notifier_ = makeDesktopNotifier(QStringLiteral("Tunvexa"));
    notifications_ = std::make_unique<ConnectionNotifications>(*vpn_, *settings_, *notifier_);
    connect(health_.get(), &TunnelHealthMonitor::checked, failover_.get(), &ServerFailover::takeHealthCheck);
    connect(failover_.get(), &ServerFailover::switchedAutomatically, notifications_.get(),
            &ConnectionNotifications::showAutomaticSwitch);

    vpn_->onLogLine = [this](const LogLine& line) { log_->addSingboxLine(line.text, line.level); };

    stateLogger_ = std::make_unique<ConnectionStateLogger>(*log_);
    connect(vpn_.get(), &Observable::changed, this, [this] {
        const VpnStatus& status = vpn_->status();
        stateLogger_->onStatus(status.state, status.serverName);
    });

    controller_->connectOnStartWhenSignedIn();
    controller_->handOverNodes();
    connect(auth_.get(), &AuthService::nodesChanged, controller_.get(), &ConnectionController::handOverNodes);

    if (options_.watchTerminationSignals) {
        terminationSignals_ = std::make_unique<TerminationSignals>();
        connect(terminationSignals_.get(), &TerminationSignals::terminationRequested, this,
                [this] { tray_->exitApplication(); });
    }
    if (options_.watchSystemEvents) {
        systemEvents_ = std::make_unique<SystemEvents>();
        tunnelRecheck_ = std::make_unique<TunnelRecheck>(*systemEvents_, *controller_, *vpn_, *subscription_);
        systemEvents_->start();
    }
}

void Startup::showWindow() {
    if (!shell_) {
        showRequested_ = true;
        return;
    }
    window_->show();
}

void Startup::startInterface() {
    if (fonts_.valid()) reportFontFailures(fonts_.get());
    shell_ = std::make_unique<VpnClientAppState>();
    shell_->setRequestedLocale(settings_->localeCode());
    connect(settings_.get(), &Observable::changed, shell_.get(),
            [this] { shell_->setRequestedLocale(settings_->localeCode()); });
    shell_->attachWindow(window_.get());

    QmlServices{.shell = shell_.get(),
                .settings = settings_.get(),
                .auth = auth_.get(),
                .vpn = vpn_.get(),
                .subscription = subscription_.get(),
                .log = log_.get(),
                .controller = controller_.get(),
                .health = health_.get()}
        .provideTo(*view_->engine());
    addImageProviders(*view_->engine());
    view_->setSource(QUrl("qrc:/qt-project.org/imports/Tunvexa/shell/VpnClientApp.qml"));
    if (view_->status() != QQuickView::Ready) {
        QStringList errors;
        for (const QQmlError& error : view_->errors()) errors << error.toString();
        throw AppError("the window's content failed to load: " + errors.join("; "));
    }
    if (options_.startMinimized && tray_->isInitialized() && !showRequested_) {
        qCInfo(lcMain).noquote() << "[Main] Started minimised: the tray icon shows the window";
        return;
    }
    // The root and every element of the first screen exist now; the window appears with its first frame.
    showAfterFirstFrame(*view_);
    shell_->onFirstFrame();
}
