#pragma once

#include <QObject>
#include <QString>
#include <memory>

class LoopbackListener;
class RecordingPrivilegedChannel;
class ClosedPort;
class SettingsService;
class SubscriptionService;

// What the Qt Quick tests need to set up around a screen, published as the singleton
// `QmlTestHarness`: the language, the state of the account server, the node list.
class QmlTestHarness : public QObject {
    Q_OBJECT
public:
    QmlTestHarness(SettingsService& settings, SubscriptionService& subscription,
                   RecordingPrivilegedChannel& channel, QObject* parent = nullptr);
    ~QmlTestHarness() override;

    // Switches the interface language through the settings store and waits until it is stored.
    Q_INVOKABLE void setLocale(const QString& code);

    // The account server refuses connections: every login fails at once with a network error.
    Q_INVOKABLE void useClosedAccountServer();
    // The account server takes connections and never answers: a login stays under way until
    // `releaseAccountServer`, which makes it fail.
    Q_INVOKABLE void useSilentAccountServer();
    Q_INVOKABLE void releaseAccountServer();

    // Replaces the node list with `count` nodes (ids 0, 1, ...) and selects none.
    Q_INVOKABLE void setNodes(int count);

    // How often the VPN service asked to launch the tunnel core so far.
    Q_INVOKABLE int launchCalls() const;

private:
    SettingsService& settings_;
    RecordingPrivilegedChannel& channel_;
    SubscriptionService& subscription_;
    std::unique_ptr<ClosedPort> closed_;
    std::unique_ptr<LoopbackListener> silent_;
};
