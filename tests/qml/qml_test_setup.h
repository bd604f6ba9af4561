#pragma once

#include <QObject>
#include <QQmlEngine>
#include <memory>

class AuthService;
class ConnectionController;
class LogService;
class PreferenceStore;
class QmlTestHarness;
class RecordingPrivilegedChannel;
class SettingsService;
class SubscriptionService;
class TestEnvironment;
class TunnelHealthMonitor;
class UserCoreProtocolProbe;
class VpnClientAppState;
class VpnService;

// Prepares the process for the Qt Quick tests before the first test file loads: private preference,
// data and temporary directories, the real services on a preference file of their own, and the shell's
// state, all provided to each QML engine as start-up provides them, and the singleton `QmlTestHarness`. The
// VPN service's channel refuses every launch: screen tests never start a tunnel. A speed test also tests
// the servers through their protocols with the stand-in core as the user-level core.
class QmlTestSetup : public QObject {
    Q_OBJECT
public:
    QmlTestSetup();
    ~QmlTestSetup() override;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);

private:
    std::unique_ptr<TestEnvironment> environment_;
    std::unique_ptr<PreferenceStore> prefs_;
    std::unique_ptr<UserCoreProtocolProbe> protocolProbe_;
    std::unique_ptr<SettingsService> settings_;
    std::unique_ptr<VpnClientAppState> shell_;
    std::unique_ptr<AuthService> auth_;
    std::unique_ptr<SubscriptionService> subscription_;
    std::unique_ptr<LogService> log_;
    std::unique_ptr<RecordingPrivilegedChannel> channel_;
    std::unique_ptr<VpnService> vpn_;
    std::unique_ptr<ConnectionController> controller_;
    std::unique_ptr<TunnelHealthMonitor> health_;
    std::unique_ptr<QmlTestHarness> harness_;
};
