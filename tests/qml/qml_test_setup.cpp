#include "qml_test_setup.h"

#include <QtQml/qqml.h>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QQuickStyle>

#include "account/auth_service.h"
#include "images/image_providers.h"
#include "logs/log_service.h"
#include "nodes/subscription_service.h"
#include "platform/font_assets.h"
#include "qml_test_harness.h"
#include "recording_privileged_channel.h"
#include "renamed_program.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "shell/qml_services.h"
#include "shell/vpn_client_app_state.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"
#include "theme/app_theme.h"
#include "tunnel/connection_controller.h"
#include "tunnel/tunnel_health_monitor.h"
#include "tunnel/user_core_protocol_probe.h"
#include "tunnel/vpn_service.h"

QmlTestSetup::QmlTestSetup() = default;
QmlTestSetup::~QmlTestSetup() = default;

void QmlTestSetup::applicationAvailable() {
    // The window's own typeface, palette and controls style, as start-up applies them, so that sizes and
    // pictures match the product (the platform's default style draws other controls).
    loadBundledFonts();
    QGuiApplication::setFont(AppTheme::lightThemeFont());
    QGuiApplication::setPalette(AppTheme::lightThemePalette());
    QQuickStyle::setStyle("Basic");
    environment_ = std::make_unique<TestEnvironment>();
    prefs_ = std::make_unique<PreferenceStore>(environment_->file("preferences.ini"));
    settings_ = std::make_unique<SettingsService>(*prefs_);
    QCoro::waitFor(settings_->initialize());
    shell_ = std::make_unique<VpnClientAppState>();
    shell_->followLocaleOf(*settings_);
    auth_ = std::make_unique<AuthService>(*prefs_);
    // A short connect limit keeps the tests with unanswering servers short.
    subscription_ = std::make_unique<SubscriptionService>(*prefs_, std::chrono::milliseconds(1500));
    // The stand-in sends each delay test to the server as to a plain HTTP proxy; the test's listeners never
    // answer it, so a short limit keeps the speed tests short.
    UserCoreProbeOptions probeOptions;
    probeOptions.delayTestUrl = QUrl(QStringLiteral("https://delay.tunvexa.example/generate_204"));
    probeOptions.delayTestLimit = std::chrono::milliseconds(500);
    const QString core =
        linkUnderName(StandInTunnelCore::executable(), environment_->root(), "tvx-probe-core");
    protocolProbe_ =
        std::make_unique<UserCoreProtocolProbe>([core] { return std::optional(core); }, probeOptions);
    subscription_->setProtocolProbe(protocolProbe_.get());
    log_ = std::make_unique<LogService>();
    channel_ = std::make_unique<RecordingPrivilegedChannel>();
    channel_->launchFailure = QStringLiteral("screen tests start no tunnel core");
    vpn_ = std::make_unique<VpnService>(*channel_);
    harness_ =
        std::make_unique<QmlTestHarness>(*prefs_, *settings_, *auth_, *subscription_, *log_, *channel_);
    controller_ = std::make_unique<ConnectionController>(*auth_, *settings_, *subscription_, *vpn_);
    health_ = std::make_unique<TunnelHealthMonitor>(*vpn_, *settings_, *controller_);
    qmlRegisterSingletonInstance("Tunvexa", 1, 0, "QmlTestHarness", harness_.get());
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine) {
    QmlServices{.shell = shell_.get(),
                .settings = settings_.get(),
                .auth = auth_.get(),
                .vpn = vpn_.get(),
                .subscription = subscription_.get(),
                .log = log_.get(),
                .controller = controller_.get(),
                .health = health_.get()}
        .provideTo(*engine);
    addImageProviders(*engine);
}
