#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <memory>
#include <vector>

#include "account/announcement.h"

class AccountServerProcess;
class AuthService;
class LoopbackListener;
class ClosedPort;
class LogService;
class PreferenceStore;
class RecordingPrivilegedChannel;
class SettingsService;
class SubscriptionService;

// What the Qt Quick tests need to set up around a screen, published as the singleton
// `QmlTestHarness`: the language, the account server and the session, the node list, the log store, the
// clipboard and the web addresses opened in the browser.
class QmlTestHarness : public QObject {
    Q_OBJECT
public:
    QmlTestHarness(PreferenceStore& prefs, SettingsService& settings, AuthService& auth,
                   SubscriptionService& subscription, LogService& log, RecordingPrivilegedChannel& channel,
                   QObject* parent = nullptr);
    ~QmlTestHarness() override;

    // Switches the interface language through the settings store and waits until it is stored.
    Q_INVOKABLE void setLocale(const QString& code);

    // The account server refuses connections: every login fails at once with a network error.
    Q_INVOKABLE void useClosedAccountServer();
    // The account server takes connections and never answers: a login stays under way until
    // `releaseAccountServer`, which makes it fail.
    Q_INVOKABLE void useSilentAccountServer();
    Q_INVOKABLE void releaseAccountServer();
    // Stores credentials and starts the automatic login of start-up against the silent account server:
    // it stays under way until `releaseAccountServer`, then fails with a network error. `signOut`
    // removes the credentials again.
    Q_INVOKABLE void startAutomaticLogin();
    // Signs the session in against the test account server with an account of `packages` packages
    // (1 to 12) and the announcements given as maps, and hands its nodes to the node list. Returns
    // whether the login succeeded.
    Q_INVOKABLE bool signIn(int packages, const QVariantList& announcements = {});
    // Announcements read from maps as the account server's would be (see `signIn`); QML makes none of its
    // own.
    Q_INVOKABLE QList<Announcement> announcements(const QVariantList& maps) const;
    // Signs the session out (the session's own logout) and waits for it.
    Q_INVOKABLE void signOut();

    // Replaces the node list with `count` nodes (ids 0, 1, ...) and selects none.
    Q_INVOKABLE void setNodes(int count);
    // Replaces the node list with one node per map { name, nameZh, flag, reachable, silent, unusable,
    // shadowsocksMethod }: a reachable node listens on loopback, a silent one never answers (its probe runs
    // into the connect limit), any other refuses at once; an unusable one lacks its user id; one with
    // shadowsocksMethod is a shadowsocks node with that method ("" for none at all). Selects none.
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

    // Where pictures of the screens go: TUNVEXA_SHOTS_DIR, else /tmp/tunvexa-shots (created).
    Q_INVOKABLE QString shotsDirectory() const;
    // How often the VPN service asked to launch the tunnel core so far.
    Q_INVOKABLE int launchCalls() const;

    // Every http and https address the window asked the browser to open, oldest first.
    Q_INVOKABLE QStringList openedUrls() const { return openedUrls_; }

public slots:
    void openUrl(const QUrl& url) { openedUrls_ << url.toString(); }

private:
    PreferenceStore& prefs_;
    SettingsService& settings_;
    AuthService& auth_;
    SubscriptionService& subscription_;
    LogService& log_;
    RecordingPrivilegedChannel& channel_;
    std::unique_ptr<ClosedPort> closed_;
    std::unique_ptr<LoopbackListener> silent_;
    std::unique_ptr<AccountServerProcess> server_;
    QStringList openedUrls_;
    std::vector<std::unique_ptr<LoopbackListener>> listeners_;
    std::vector<std::unique_ptr<ClosedPort>> closedPorts_;
};
