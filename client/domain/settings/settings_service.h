#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include "core/observable.h"
#include "platform/autostart_entry.h"
#include "settings/proxy_mode.h"

class PreferenceStore;

// The user settings that survive a restart: the interface language, the routing mode, starting at login,
// connecting on start, blocking traffic when the tunnel drops, and how the connection and the servers are
// watched (health checks and protocol tests on by default, the automatic server switch off). A setter writes
// the store first and changes memory only when the write succeeded, so the two never disagree; a failed write
// raises AppError to the caller and notifies nobody.
class SettingsService : public Observable {
    Q_OBJECT
    Q_PROPERTY(QString localeCode READ localeCode NOTIFY changed)
    // "smart" or "global".
    Q_PROPERTY(QString routingMode READ routingModeName NOTIFY changed)
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY changed)
    Q_PROPERTY(bool connectOnStart READ connectOnStart NOTIFY changed)
    Q_PROPERTY(bool blockWhenTunnelDrops READ blockWhenTunnelDrops NOTIFY changed)
    Q_PROPERTY(bool blockAllowsLocalNetwork READ blockAllowsLocalNetwork NOTIFY changed)
    Q_PROPERTY(bool checkHealth READ checkHealth NOTIFY changed)
    Q_PROPERTY(bool testThroughProtocol READ testThroughProtocol NOTIFY changed)
    Q_PROPERTY(bool switchServerAutomatically READ switchServerAutomatically NOTIFY changed)

public:
    // `autostart`: the desktop's start-at-login entry the setting writes and removes.
    explicit SettingsService(PreferenceStore& store,
                             AutostartEntry autostart = AutostartEntry::forCurrentUser(),
                             QObject* parent = nullptr);

    // Loads the settings; does not notify (it runs before any screen exists). Starting at login is on
    // only while the entry is there too: the desktop's own settings may have removed or disabled it.
    [[nodiscard]] QCoro::Task<void> initialize();

    // The language code exactly as stored ("zh", "en", or whatever text the store held).
    QString localeCode() const { return localeCode_; }
    ProxyMode routingMode() const { return routingMode_; }
    QString routingModeName() const { return proxyModeName(routingMode_); }
    bool startAtLogin() const { return startAtLogin_; }
    bool connectOnStart() const { return connectOnStart_; }
    bool blockWhenTunnelDrops() const { return blockWhenTunnelDrops_; }
    bool blockAllowsLocalNetwork() const { return blockAllowsLocalNetwork_; }
    // Whether the connected tunnel's traffic is checked every half minute.
    bool checkHealth() const { return checkHealth_; }
    // Whether the speed test sends a real request through each server beside its TCP connect.
    bool testThroughProtocol() const { return testThroughProtocol_; }
    // Whether a server that stops passing traffic is left for a working one without asking.
    bool switchServerAutomatically() const { return switchServerAutomatically_; }

    [[nodiscard]] QCoro::Task<void> setLocale(QString code);
    [[nodiscard]] QCoro::Task<void> setRoutingMode(ProxyMode mode);
    // Writes (afresh, so it starts the program as it is installed now) or removes the autostart entry,
    // then stores the choice; when the store refuses it, the entry is put back as it was.
    [[nodiscard]] QCoro::Task<void> setStartAtLogin(bool enabled);
    [[nodiscard]] QCoro::Task<void> setConnectOnStart(bool enabled);
    // Both take effect at the next connect.
    [[nodiscard]] QCoro::Task<void> setBlockWhenTunnelDrops(bool enabled);
    [[nodiscard]] QCoro::Task<void> setBlockAllowsLocalNetwork(bool enabled);
    [[nodiscard]] QCoro::Task<void> setCheckHealth(bool enabled);
    [[nodiscard]] QCoro::Task<void> setTestThroughProtocol(bool enabled);
    [[nodiscard]] QCoro::Task<void> setSwitchServerAutomatically(bool enabled);

private:
    // Stores `enabled` under `key`, then takes it into `setting` and notifies.
    void _storeSwitch(const QString& key, bool& setting, bool enabled);

    PreferenceStore& store_;
    AutostartEntry autostart_;
    QString localeCode_ = QStringLiteral("zh");
    ProxyMode routingMode_ = ProxyMode::smart;
    bool startAtLogin_ = false;
    bool connectOnStart_ = false;
    bool blockWhenTunnelDrops_ = false;
    bool blockAllowsLocalNetwork_ = false;
    bool checkHealth_ = true;
    bool testThroughProtocol_ = true;
    bool switchServerAutomatically_ = false;
};
