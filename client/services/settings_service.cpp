/*
 * Keeps the interface language and routing mode in the preference store and mirrors them in
 * memory. Each setter writes the store, updates the field and then notifies listeners.
 */
#include "services/settings_service.h"

#include "platform/preference_store.h"

namespace {
const QString kLocaleKey = QStringLiteral("app_locale");
const QString kRoutingModeKey = QStringLiteral("app_routing_mode");
}  // namespace

SettingsService::SettingsService(PreferenceStore& store, QObject* parent)
    : Observable(parent), store_(store) {}

QCoro::Task<void> SettingsService::initialize() {
    if (const auto code = store_.getString(kLocaleKey)) localeCode_ = *code;
    // Any stored routing text other than the global mode's name, including none at all, leaves the
    // default smart mode.
    if (store_.getString(kRoutingModeKey) == proxyModeName(ProxyMode::global))
        routingMode_ = ProxyMode::global;
    co_return;
}

QCoro::Task<void> SettingsService::setLocale(QString code) {
    store_.setString(kLocaleKey, code);
    localeCode_ = code;
    notifyListeners();
    co_return;
}

QCoro::Task<void> SettingsService::setRoutingMode(ProxyMode mode) {
    store_.setString(kRoutingModeKey, proxyModeName(mode));
    routingMode_ = mode;
    notifyListeners();
    co_return;
}
