/*
 * Keeps the user's settings in memory and in the preference store, and for start-at-login also in
 * the desktop's autostart entry. initialize reads every key once. After that, each setter writes
 * the store first, and only when that succeeds does it update its field and emit changed, so a
 * throwing store leaves memory untouched and emits nothing. None of the coroutines suspends.
 */
#include "settings/settings_service.h"

#include "core/app_error.h"
#include "settings/preference_store.h"

namespace {
const QString kLocaleKey = QStringLiteral("app_locale");
const QString kRoutingModeKey = QStringLiteral("app_routing_mode");
const QString kStartAtLoginKey = QStringLiteral("app_start_at_login");
const QString kConnectOnStartKey = QStringLiteral("app_connect_on_start");
const QString kBlockWhenTunnelDropsKey = QStringLiteral("app_block_when_tunnel_drops");
const QString kBlockAllowsLocalNetworkKey = QStringLiteral("app_block_allows_local_network");
const QString kCheckHealthKey = QStringLiteral("app_check_health");
const QString kTestThroughProtocolKey = QStringLiteral("app_test_through_protocol");
const QString kSwitchServerAutomaticallyKey = QStringLiteral("app_switch_server_automatically");

void setEntry(const AutostartEntry& entry, bool installed) {
    if (installed)
        entry.install();
    else
        entry.remove();
}
}  // namespace

SettingsService::SettingsService(PreferenceStore& store, AutostartEntry autostart, QObject* parent)
    : Observable(parent), store_(store), autostart_(std::move(autostart)) {}

QCoro::Task<void> SettingsService::initialize() {
    if (const auto code = store_.getString(kLocaleKey)) localeCode_ = *code;
    // Any stored value other than "global", or none at all, leaves routingMode_ as it was.
    if (store_.getString(kRoutingModeKey) == proxyModeName(ProxyMode::global))
        routingMode_ = ProxyMode::global;
    // Start-at-login counts as on only when the store says 1 and the autostart entry really
    // exists, so an entry removed outside the client reads as off.
    startAtLogin_ = store_.getInt(kStartAtLoginKey) == 1 && autostart_.isInstalled();
    connectOnStart_ = store_.getInt(kConnectOnStartKey) == 1;
    blockWhenTunnelDrops_ = store_.getInt(kBlockWhenTunnelDropsKey) == 1;
    blockAllowsLocalNetwork_ = store_.getInt(kBlockAllowsLocalNetworkKey) == 1;
    // Health checks and protocol testing default to on, because a missing or non-numeric value
    // counts as 1. The other switches count as off unless 1 is stored.
    checkHealth_ = store_.getInt(kCheckHealthKey).value_or(1) == 1;
    testThroughProtocol_ = store_.getInt(kTestThroughProtocolKey).value_or(1) == 1;
    switchServerAutomatically_ = store_.getInt(kSwitchServerAutomaticallyKey) == 1;
    co_return;
}

QCoro::Task<void> SettingsService::setLocale(QString code) {
    store_.setString(kLocaleKey, code);
    localeCode_ = code;
    emit changed();
    co_return;
}

QCoro::Task<void> SettingsService::setRoutingMode(ProxyMode mode) {
    store_.setString(kRoutingModeKey, proxyModeName(mode));
    routingMode_ = mode;
    emit changed();
    co_return;
}

QCoro::Task<void> SettingsService::setStartAtLogin(bool enabled) {
    const bool wasInstalled = autostart_.isInstalled();
    // The entry is changed before the store, so if changing it throws, nothing is stored and the
    // field keeps its value.
    setEntry(autostart_, enabled);
    try {
        store_.setInt(kStartAtLoginKey, enabled ? 1 : 0);
    } catch (...) {
        // The store's failure is the one to report; a failed undo leaves the entry as the desktop sees it.
        try {
            // The entry is only put back when this call actually changed it; for example, when it
            // was already installed and is enabled again, nothing is undone.
            if (wasInstalled != enabled) setEntry(autostart_, wasInstalled);
        } catch (const AppError&) {
        }
        // The store's exception is rethrown, so startAtLogin_ keeps its value and changed is not
        // emitted.
        throw;
    }
    startAtLogin_ = enabled;
    emit changed();
    co_return;
}

QCoro::Task<void> SettingsService::setConnectOnStart(bool enabled) {
    _storeSwitch(kConnectOnStartKey, connectOnStart_, enabled);
    co_return;
}

QCoro::Task<void> SettingsService::setBlockWhenTunnelDrops(bool enabled) {
    _storeSwitch(kBlockWhenTunnelDropsKey, blockWhenTunnelDrops_, enabled);
    co_return;
}

QCoro::Task<void> SettingsService::setBlockAllowsLocalNetwork(bool enabled) {
    _storeSwitch(kBlockAllowsLocalNetworkKey, blockAllowsLocalNetwork_, enabled);
    co_return;
}

QCoro::Task<void> SettingsService::setCheckHealth(bool enabled) {
    _storeSwitch(kCheckHealthKey, checkHealth_, enabled);
    co_return;
}

QCoro::Task<void> SettingsService::setTestThroughProtocol(bool enabled) {
    _storeSwitch(kTestThroughProtocolKey, testThroughProtocol_, enabled);
    co_return;
}

QCoro::Task<void> SettingsService::setSwitchServerAutomatically(bool enabled) {
    _storeSwitch(kSwitchServerAutomaticallyKey, switchServerAutomatically_, enabled);
    co_return;
}

// setting refers to the field itself, so this one helper serves every plain on-off switch, each
// stored as 1 or 0.
void SettingsService::_storeSwitch(const QString& key, bool& setting, bool enabled) {
    store_.setInt(key, enabled ? 1 : 0);
    setting = enabled;
    emit changed();
}
