#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>
#include <vector>

class LoopbackListener;
class ClosedPort;
class LogService;
class RecordingPrivilegedChannel;
class SettingsService;
class SubscriptionService;

// What the Qt Quick tests need to set up around a screen, published as the singleton
// `QmlTestHarness`: the language, the state of the account server, the node list, the log store and the
// clipboard.
class QmlTestHarness : public QObject {
    Q_OBJECT
public:
    QmlTestHarness(SettingsService& settings, SubscriptionService& subscription, LogService& log,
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
    // Replaces the node list with one node per map { name, nameZh, flag, reachable, silent }: a
    // reachable node listens on loopback, a silent one never answers (its probe runs into the connect
    // limit), any other refuses at once. Selects none.
    Q_INVOKABLE void setServers(const QVariantList& specs);
    Q_INVOKABLE void selectNode(int id);

    // A client message at a level (0 debug, 1 info, 2 warn, 3 error).
    Q_INVOKABLE void addLog(const QString& message, int level = 1);
    Q_INVOKABLE void addSingboxLine(const QString& line);
    // Text with "\x1B" written as "ESC", so that test files stay printable.
    Q_INVOKABLE void addSingboxLineEsc(const QString& line);
    Q_INVOKABLE void clearLog();

    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void setClipboardText(const QString& text);

    // How often the VPN service asked to launch the tunnel core so far.
    Q_INVOKABLE int launchCalls() const;

private:
    SettingsService& settings_;
    SubscriptionService& subscription_;
    LogService& log_;
    RecordingPrivilegedChannel& channel_;
    std::unique_ptr<ClosedPort> closed_;
    std::unique_ptr<LoopbackListener> silent_;
    std::vector<std::unique_ptr<LoopbackListener>> listeners_;
    std::vector<std::unique_ptr<ClosedPort>> closedPorts_;
};
