#pragma once

#include <QObject>
#include <QVariantList>
#include <memory>
#include <vector>

class ClosedPort;
class LogService;
class LoopbackListener;
class SettingsService;
class SubscriptionService;

// What the Qt Quick tests do to the real services behind the screens, published as the singleton
// `QmlTestHarness`: switch the language, fill the log store, give the node list servers on loopback that
// answer or refuse, and read the clipboard.
class QmlTestHarness : public QObject {
    Q_OBJECT
public:
    QmlTestHarness(SettingsService& settings, LogService& log, SubscriptionService& subscription,
                   QObject* parent = nullptr);
    ~QmlTestHarness() override;

    // Switches the interface language through the settings store and returns once it has notified.
    Q_INVOKABLE void setLocale(const QString& code);

    // A client message at a level (0 debug, 1 info, 2 warn, 3 error).
    Q_INVOKABLE void addLog(const QString& message, int level = 1);
    Q_INVOKABLE void addSingboxLine(const QString& line);
    // Text with "\x1B" written as "ESC", so that test files stay printable.
    Q_INVOKABLE void addSingboxLineEsc(const QString& line);
    Q_INVOKABLE void clearLog();

    // One node per map { name, nameZh, flag, reachable, silent }: a reachable node listens on loopback, a
    // silent one never answers (its probe runs into the connect limit), any other refuses at once.
    Q_INVOKABLE void setNodes(const QVariantList& specs);
    Q_INVOKABLE void selectNode(int id);
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void setClipboardText(const QString& text);

private:
    SettingsService& settings_;
    LogService& log_;
    SubscriptionService& subscription_;
    std::vector<std::unique_ptr<LoopbackListener>> listeners_;
    std::vector<std::unique_ptr<ClosedPort>> closedPorts_;
};
