/*
 * Swaps the whole text table when the locale changes, follows the locale the settings hold, and
 * turns the attached window's close and minimize requests into hiding it. The window is shown only
 * once, on the first frame after one is attached.
 */
#include "shell/vpn_client_app_state.h"

#include "l10n/app_localizations_delegate.h"
#include "platform/window_control.h"
#include "settings/settings_service.h"

// Starts with the "zh" table, so localeCode is valid before any locale is requested.
VpnClientAppState::VpnClientAppState(QObject* parent)
    : QObject(parent), localizations_(AppLocalizationsDelegate::load("zh")) {}

VpnClientAppState::~VpnClientAppState() {
    detachWindow();
}

void VpnClientAppState::setRequestedLocale(const QString& code) {
    const QString resolved = AppLocalizationsDelegate::resolve(code);
    // Compares the resolved code, so a request resolving to the current table emits nothing; this
    // also drops the settings' unrelated notifications.
    if (resolved == localeCode()) return;
    // QML may still hold the old table while the bindings re-evaluate: it goes with the next event loop pass.
    std::unique_ptr<AppLocalizations> previous =
        std::exchange(localizations_, AppLocalizationsDelegate::load(resolved));
    emit localizationsChanged();
    // Released only after the signal, so the old table lives until the event loop deletes it.
    previous.release()->deleteLater();
}

void VpnClientAppState::followLocaleOf(SettingsService& settings) {
    setRequestedLocale(settings.localeCode());
    connect(&settings, &Observable::changed, this,
            [this, &settings] { setRequestedLocale(settings.localeCode()); });
}

void VpnClientAppState::attachWindow(WindowControl* window) {
    // Detaching first drops the old window's connections; null leaves the shell with none.
    detachWindow();
    window_ = window;
    if (!window_) return;
    connect(window_, &WindowControl::closeRequested, this, &VpnClientAppState::onWindowClose);
    connect(window_, &WindowControl::minimizeRequested, this, &VpnClientAppState::onWindowMinimize);
}

void VpnClientAppState::detachWindow() {
    if (window_) disconnect(window_, nullptr, this, nullptr);
    window_ = nullptr;
}

void VpnClientAppState::onWindowClose() {
    if (window_) window_->hide();
}

void VpnClientAppState::onWindowMinimize() {
    if (window_) window_->hide();
}

void VpnClientAppState::onFirstFrame() {
    if (shown_ || !window_) return;
    shown_ = true;
    window_->show();
}
