/*
 * Carries out the settings tab's actions by starting operations on the settings service,
 * connection controller and auth service, each held through a QPointer so a missing or destroyed
 * service makes the action do nothing. Stores are handed to detach with a log category and message
 * prefix; the language store instead runs through a local coroutine that logs and swallows its own
 * failure. The e-mail is re-read on every auth notification.
 */
#include "settings/settings_tab_state.h"

#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/detached_task.h"
#include "core/log_categories.h"
#include "platform/url_opener.h"

namespace {

// Takes the code by value so the coroutine frame keeps its own copy after the caller returns; a
// failure is logged under lcUi and not rethrown.
QCoro::Task<void> storeLocale(SettingsService& settings, QString code) {
    try {
        co_await settings.setLocale(code);
    } catch (const std::exception& e) {
        qCWarning(lcUi).noquote() << QStringLiteral("[UI] Saving the language failed: ") +
                                         AppError::textOf(e);
    }
}

}  // namespace

void SettingsTabState::setAuth(AuthService* auth) {
    if (auth == auth_) return;
    // Drops the old service's connections so it no longer triggers emailChanged.
    if (auth_) disconnect(auth_, nullptr, this, nullptr);
    auth_ = auth;
    if (auth_) connect(auth_, &AuthService::changed, this, &SettingsTabState::emailChanged);
    emit authChanged();
    // Notified on every service swap, since the address is read through auth_.
    emit emailChanged();
}

QString SettingsTabState::email() const {
    // Empty with no service or no signed-in user.
    return auth_ && auth_->user() ? auth_->user()->email : QString();
}

QString SettingsTabState::websiteLabel() {
    return DeliverableSettings::current().websiteLabel;
}

QString SettingsTabState::version() {
    // QStringLiteral needs TUNVEXA_VERSION to expand to a string literal at build time.
    return QStringLiteral(TUNVEXA_VERSION);
}

void SettingsTabState::chooseLocale(const QString& code) {
    if (settings_) storeLocale(*settings_, code);
}

void SettingsTabState::chooseMode(const QString& value) {
    if (!controller_) return;
    // Only the exact value "smart" picks smart; anything else, including an empty or differently
    // cased value, is global.
    const ProxyMode mode = value == QStringLiteral("smart") ? ProxyMode::smart : ProxyMode::global;
    detach(controller_->changeMode(mode), lcUi(), QStringLiteral("[UI] "));
}

void SettingsTabState::setStartAtLogin(bool enabled) {
    if (settings_)
        detach(settings_->setStartAtLogin(enabled), lcSettings(),
               QStringLiteral("[Settings] Saving start at login failed: "));
}

void SettingsTabState::setConnectOnStart(bool enabled) {
    if (settings_)
        detach(settings_->setConnectOnStart(enabled), lcSettings(),
               QStringLiteral("[Settings] Saving connect on start failed: "));
}

void SettingsTabState::setBlockWhenTunnelDrops(bool enabled) {
    if (settings_)
        detach(settings_->setBlockWhenTunnelDrops(enabled), lcSettings(),
               QStringLiteral("[Settings] Saving the traffic block failed: "));
}

void SettingsTabState::setBlockAllowsLocalNetwork(bool enabled) {
    if (settings_)
        detach(settings_->setBlockAllowsLocalNetwork(enabled), lcSettings(),
               QStringLiteral("[Settings] Saving the traffic block's local network failed: "));
}

void SettingsTabState::setCheckHealth(bool enabled) {
    if (settings_)
        detach(settings_->setCheckHealth(enabled), lcSettings(),
               QStringLiteral("[Settings] Saving the health check failed: "));
}

void SettingsTabState::setTestThroughProtocol(bool enabled) {
    if (settings_)
        detach(settings_->setTestThroughProtocol(enabled), lcSettings(),
               QStringLiteral("[Settings] Saving the protocol test failed: "));
}

void SettingsTabState::setSwitchServerAutomatically(bool enabled) {
    if (settings_)
        detach(settings_->setSwitchServerAutomatically(enabled), lcSettings(),
               QStringLiteral("[Settings] Saving the automatic server switch failed: "));
}

void SettingsTabState::openWebsite() {
    openInBrowser(QUrl(DeliverableSettings::current().websiteUrl));
}

void SettingsTabState::logout() {
    if (auth_) auth_->startLogout();
}
