/*
 * Keeps a system tray icon and its context menu in step with the tunnel, the node list, the
 * settings and the sign-in state. The constructor prepares a single-shot debounce timer.
 * `initialize` shows the icon, routes tray clicks, sends every `changed` signal of the four
 * services to that timer and health checks straight to the tooltip, then builds the first menu.
 * When the timer fires, `_rebuildMenu` reads seven values, stops if they match the last snapshot,
 * and otherwise replaces the menu, tooltip and icon. Menu callbacks start detached tasks on the
 * settings, the node list or the connection controller, and the exit item runs `_exit`.
 */
#include "tray/tray_service.h"

#include <QCoreApplication>

#include "account/auth_service.h"
#include "core/detached_task.h"
#include "core/log_categories.h"
#include "core/observable.h"
#include "l10n/app_localizations_delegate.h"
#include "l10n/health_text.h"
#include "l10n/latency_text.h"
#include "nodes/outbound_check.h"
#include "nodes/subscription_service.h"
#include "platform/window_control.h"
#include "settings/settings_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/tunnel_health_monitor.h"
#include "tunnel/vpn_service.h"

namespace {

// Both prefixes are two characters long, so checked and unchecked labels start their names at the
// same character position.
const QString kChecked = QStringLiteral("✓ ");
const QString kUnchecked = QStringLiteral("  ");

QString checkPrefix(bool checked) {
    return checked ? kChecked : kUnchecked;
}

// Starts an operation that nobody waits for; its failure becomes a "[Tray]" console line.
template <typename T>
void detachFromTray(QCoro::Task<T> task) {
    detach(std::move(task), lcUi(), QStringLiteral("[Tray] "));
}

}  // namespace

TrayService::TrayService(ConnectionController& controller, const TrayServiceSources& sources,
                         TrayFacility& tray, WindowControl* window, std::chrono::milliseconds debounce,
                         ExitFunction exitProcess, QObject* parent)
    : QObject(parent),
      controller_(controller),
      auth_(sources.auth),
      settings_(sources.settings),
      subscription_(sources.subscription),
      vpn_(sources.vpn),
      health_(sources.health),
      tray_(tray),
      window_(window),
      exitProcess_(std::move(exitProcess)) {
    // With no function given, the default leaves the event loop. `_exit` calls `exitProcess_`
    // unconditionally, and an empty `std::function` would throw `std::bad_function_call` there.
    if (!exitProcess_) exitProcess_ = [](int code) { QCoreApplication::exit(code); };
    // The object name lets the timer be found with `findChild`.
    rebuildTimer_.setObjectName("rebuildTimer");
    rebuildTimer_.setParent(this);
    // Single-shot, and `start()` restarts the countdown, so a burst of changes gives one rebuild
    // after the last one. With a debounce of 100 ms and changes at 0, 50 and 120 ms, the menu is
    // rebuilt once, at 220 ms.
    rebuildTimer_.setSingleShot(true);
    rebuildTimer_.setInterval(debounce);
    connect(&rebuildTimer_, &QTimer::timeout, this, &TrayService::_rebuildMenu);
}

QCoro::Task<void> TrayService::initialize() {
    // Once set, the flag turns repeat calls into no-ops. If `tray_.initialize` throws, the flag
    // stays false and no connections exist, so a later call runs the whole sequence again.
    if (initialized_) co_return;
    // Icon paths already set before this call are kept; the defaults fill in only when none were
    // given.
    if (iconConnected_.isEmpty()) {
        iconConnected_ = QStringLiteral("assets/tray/icon.png");
        iconDisconnected_ = QStringLiteral("assets/tray/icon_disconnected.png");
    }
    // The system tray shows the icon alone, hence the empty title.
    tray_.initialize(QString(), iconDisconnected_, QStringLiteral("Tunvexa"));
    // A left click shows the window and a right click opens the menu. Any other event name is
    // ignored.
    connect(&tray_, &TrayFacility::trayEvent, this, [this](const QString& name) {
        if (name == "click")
            _showWindow();
        else if (name == "right-click")
            tray_.popUpContextMenu();
    });
    // Every service change only restarts the debounce timer; `_rebuildMenu` decides later whether
    // anything visible changed.
    for (Observable* source : std::initializer_list<Observable*>{&vpn_, &subscription_, &settings_, &auth_})
        connect(source, &Observable::changed, this, &TrayService::_scheduleRebuild);
    // Health checks reach only the tooltip, without debounce and without touching the menu.
    if (health_) connect(health_, &TunnelHealthMonitor::lastCheckChanged, this, &TrayService::_updateToolTip);
    // Built directly rather than through the timer, so a menu exists as soon as this returns.
    _rebuildMenu();
    initialized_ = true;
}

// `resolve` maps the settings' code to a language, and the texts are reloaded only when that
// differs from the cached locale. The returned reference points into `texts_`, so it must not be
// kept past a language change.
const AppLocalizations& TrayService::_texts() const {
    const QString language = AppLocalizationsDelegate::resolve(settings_.localeCode());
    if (!texts_ || texts_->localeName() != language) texts_ = AppLocalizationsDelegate::load(language);
    return *texts_;
}

// The name is followed by an optional latency suffix and an optional protocol verdict suffix, each
// after two spaces. `hasLatency` false adds no latency suffix. `hasLatency` true with an empty
// `latency` still calls `latencyText`, which is handed the localized timeout text.
QString TrayService::_buildNodeLabel(const QString& name, bool isSelected, std::optional<int> latency,
                                     bool hasLatency, std::optional<ProtocolVerdict> verdict) const {
    QString suffix;
    if (hasLatency) suffix = "  " + latencyText(latency, _texts().timeout());
    if (verdict) suffix += "  " + protocolVerdictText(verdict, _texts());
    return checkPrefix(isSelected) + name + suffix;
}

// While a change is under way the item shows ↻ and the status. A connected tunnel offers
// disconnect, and disconnected falls through to connect.
QString TrayService::_connectToggleText(VpnConnectionState state) const {
    switch (state) {
        case VpnConnectionState::disconnecting:
            return "↻ " + _texts().statusDisconnecting();
        case VpnConnectionState::connecting:
            return "↻ " + _texts().statusConnecting();
        case VpnConnectionState::connected:
            return "■ " + _texts().trayDisconnect();
        case VpnConnectionState::disconnected:
            break;
    }
    return "▶ " + _texts().trayConnect();
}

// Static and English only; these strings do not follow the language setting.
QString TrayService::_tooltip(VpnConnectionState state) {
    switch (state) {
        case VpnConnectionState::connected:
            return QStringLiteral("Tunvexa - Connected");
        case VpnConnectionState::connecting:
            return QStringLiteral("Tunvexa - Connecting...");
        case VpnConnectionState::disconnecting:
            return QStringLiteral("Tunvexa - Disconnecting...");
        case VpnConnectionState::disconnected:
            break;
    }
    return QStringLiteral("Tunvexa");
}

QString TrayService::_toolTipText() const {
    const VpnConnectionState state = vpn_.status().state;
    // The health line is added only while connected and only when a monitor exists with a check on
    // record. `health_` is a `QPointer`, so a destroyed monitor reads as absent.
    if (state != VpnConnectionState::connected || !health_ || !health_->lastCheck()) return _tooltip(state);
    return _tooltip(state) + "\n" + healthText(_texts(), *health_->lastCheck());
}

void TrayService::_updateToolTip() {
    // A tray that refuses it keeps the previous one; the next change tries again.
    try {
        // Runs on every health check, not debounced, and leaves the menu alone.
        tray_.setToolTip(_toolTipText());
    } catch (...) {
    }
}

void TrayService::_scheduleRebuild() {
    // Restarting an already running single-shot timer pushes the rebuild back by a full debounce
    // interval.
    rebuildTimer_.start();
}

// The raw locale code is compared here, while `_texts` compares the resolved language. The tooltip
// and icon are also refreshed only when one of these seven values changed.
void TrayService::_rebuildMenu() {
    const VpnConnectionState state = vpn_.status().state;
    const bool connected = state == VpnConnectionState::connected;
    const bool connecting = state == VpnConnectionState::connecting;
    const bool disconnecting = state == VpnConnectionState::disconnecting;
    const ProxyMode mode = settings_.routingMode();
    const auto selected = subscription_.selectedNode();
    const std::optional<int> selectedId = selected ? std::optional<int>(selected->id) : std::nullopt;
    const bool testing = subscription_.isPinging();
    const qsizetype nodeCount = subscription_.nodes().size();
    const QString language = settings_.localeCode();
    const bool signedIn = auth_.isAuthenticated();

    // All snapshot fields start empty, so the first call always builds.
    if (lastState_ == state && lastNodeId_ == selectedId && lastMode_ == mode && lastTesting_ == testing &&
        lastNodeCount_ == nodeCount && lastLanguage_ == language && lastSignedIn_ == signedIn)
        return;
    lastSignedIn_ = signedIn;
    lastState_ = state;
    lastNodeId_ = selectedId;
    lastMode_ = mode;
    lastTesting_ = testing;
    lastNodeCount_ = nodeCount;
    lastLanguage_ = language;
    const AppLocalizations& texts = _texts();

    // Each mode item writes the setting and then asks the controller to switch or reconnect with
    // `true` for smart. Both tasks are started one after the other and neither is awaited.
    const QList<TrayMenuItem> modeItems = {
        TrayMenuItem::label(checkPrefix(mode == ProxyMode::smart) + texts.smartMode(), true,
                            [this] {
                                detachFromTray(settings_.setRoutingMode(ProxyMode::smart));
                                detachFromTray(_switchModeOrReconnect(true));
                            }),
        TrayMenuItem::label(checkPrefix(mode == ProxyMode::global) + texts.globalMode(), true,
                            [this] {
                                detachFromTray(settings_.setRoutingMode(ProxyMode::global));
                                detachFromTray(_switchModeOrReconnect(false));
                            }),
    };
    // Only the locale is stored here. The menu follows through the settings' `changed` signal and
    // the language comparison above.
    const QList<TrayMenuItem> languageItems = {
        TrayMenuItem::label(checkPrefix(language == "zh") + texts.chinese(), true,
                            [this] { detachFromTray(settings_.setLocale("zh")); }),
        TrayMenuItem::label(checkPrefix(language == "en") + texts.english(), true,
                            [this] { detachFromTray(settings_.setLocale("en")); }),
    };
    // For the connect item: signed out but connected stays enabled, signed out and disconnected is
    // disabled, and connecting or disconnecting is disabled whatever else holds.
    const QList<TrayMenuItem> menu = {
        TrayMenuItem::label(texts.trayShowWindow(), true, [this] { _showWindow(); }),
        TrayMenuItem::separator(),
        // Signed out there is nothing to connect through; a tunnel still up can always be stopped.
        TrayMenuItem::label(_connectToggleText(state),
                            !connecting && !disconnecting && (signedIn || connected),
                            [this] { _handleConnectToggle(); }),
        TrayMenuItem::submenu(texts.traySelectServer(), true, _buildServerMenu(testing)),
        TrayMenuItem::submenu(texts.vpnMode(), true, modeItems),
        TrayMenuItem::submenu(texts.language(), true, languageItems),
        TrayMenuItem::separator(),
        TrayMenuItem::label(texts.trayExit(), true, [this] { exitApplication(); }),
    };

    // A tray that refuses one of these keeps its previous look; the next rebuild tries again.
    try {
        // All three calls share one `try`, so a throw from `setContextMenu` also skips the tooltip
        // and the icon.
        tray_.setContextMenu(menu);
        tray_.setToolTip(_toolTipText());
        tray_.setIcon(connected ? iconConnected_ : iconDisconnected_);
    } catch (...) {
    }
}

// `self` is a plain copy of `this` for the callbacks. While testing, the speed-test item is
// disabled but keeps the same callback.
QList<TrayMenuItem> TrayService::_buildServerMenu(bool testing) {
    QList<TrayMenuItem> items;
    TrayService* self = this;
    if (testing)
        items << TrayMenuItem::label("↻ " + _texts().testing(), false,
                                     [self] { detachFromTray(self->subscription_.pingAllNodes()); });
    else
        items << TrayMenuItem::label("● " + _texts().speedTest(), true,
                                     [self] { detachFromTray(self->subscription_.pingAllNodes()); });
    items << TrayMenuItem::separator();

    const QList<ServerNode>& nodes = subscription_.nodes();
    // An empty node list gives one disabled label with no callback after the speed test and
    // separator.
    if (nodes.isEmpty()) {
        items << TrayMenuItem::label(_texts().trayNoServers(), false);
        return items;
    }
    const auto selected = subscription_.selectedNode();
    const auto& latencies = subscription_.latencies();
    const auto& verdicts = subscription_.protocolVerdicts();
    const QString language = settings_.localeCode();
    for (const ServerNode& node : nodes) {
        const auto result = latencies.constFind(node.id);
        const bool hasLatency = result != latencies.constEnd();
        // The server sheet refuses such a server; here it is shown, greyed, with the same reason.
        if (const std::optional<QString> problem = outboundProblem(node)) {
            items << TrayMenuItem::label(checkPrefix(false) + node.displayName(language) + "  " +
                                             _texts().unavailable() + ": " + *problem,
                                         false);
            continue;
        }
        const auto verdict = verdicts.constFind(node.id);
        const QString label =
            _buildNodeLabel(node.displayName(language), selected && selected->id == node.id,
                            hasLatency ? *result : std::nullopt, hasLatency,
                            verdict == verdicts.constEnd() ? std::nullopt : std::optional(*verdict));
        // The node is captured by value, so a click selects it as it was when the menu was built.
        // The selection's own `changed` signal then triggers a debounced rebuild.
        items << TrayMenuItem::label(label, true, [self, node] {
            self->subscription_.selectNode(node);
            detachFromTray(self->_switchOrReconnect());
        });
    }
    return items;
}

void TrayService::_showWindow() {
    // `window_` is a `QPointer`, so both a window never given and a destroyed one do nothing.
    if (window_) window_->show();
}

void TrayService::_handleConnectToggle() {
    controller_.toggleConnection();
}

QCoro::Task<void> TrayService::_switchOrReconnect() {
    return controller_.switchOrReconnect();
}

QCoro::Task<void> TrayService::_switchModeOrReconnect(bool smartMode) {
    return controller_.switchModeOrReconnect(smartMode);
}

void TrayService::exitApplication() {
    // Nothing waits for the exit sequence; its errors only reach the log through `detachFromTray`.
    detachFromTray(_exit());
}

QCoro::Task<void> TrayService::_exit() {
    // Each step swallows its own failure, so the icon is still removed and the process still ends
    // after a failed shutdown.
    try {
        co_await vpn_.shutdown();
    } catch (...) {
    }
    try {
        tray_.destroy();
    } catch (...) {
    }
    // Reached on every path, with code 0.
    exitProcess_(0);
}
