#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "account/announcement.h"
#include "account/api_client.h"
#include "account/api_resolver.h"
#include "account/login_response.h"
#include "account/user.h"
#include "account/vpn_package.h"
#include "core/clock.h"
#include "core/observable.h"
#include "nodes/server_node.h"

class PreferenceStore;
class QTimer;

// The node document as a login reads it: its servers, or why there are none (`failure` not empty).
struct NodeDocument {
    QList<ServerNode> nodes;
    QString failure;
};

// The user's session with the account API: interactive and automatic login, the periodic and
// on-resume refresh, the active package with its node document, and logout. The login screen binds to
// the properties below; every change of state ends with `changed`.
class AuthService : public Observable {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
    // True while an interactive login runs.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    // True while start-up signs in with the stored credentials: from before the window shows until the
    // automatic login ends (at once when nothing is stored).
    Q_PROPERTY(bool isAutoLoggingIn READ isAutoLoggingIn NOTIFY changed)
    // The text of the last failed interactive login, or null.
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY changed)
    // The selected package (a VpnPackage), or null.
    Q_PROPERTY(QVariant selectedPackage READ selectedPackageValue NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kHeartbeatPeriod{std::chrono::seconds(1800)};
    static constexpr qint64 kResumeRefreshMinutes = 10;

    // `accountLimits` bound the login requests of the account API.
    explicit AuthService(PreferenceStore& prefs, Clock& clock = Clock::system(),
                         std::chrono::milliseconds heartbeatPeriod = kHeartbeatPeriod,
                         HttpLimits accountLimits = ApiClient::kDefaultLimits, QObject* parent = nullptr);
    ~AuthService() override;

    // Start-up, before the window shows: the automatic login counts as under way (so the first frame
    // does not offer the login form while stored credentials are still to be tried) and logins wait until
    // `initialize` has found the account server's origin.
    void prepareAutomaticLogin();
    // Restores the saved package choice and signs in with the stored credentials, if any. Start-up passes
    // its endpoint discovery as `findAccountOrigin`: it runs once the credentials are read and before any
    // account request.
    [[nodiscard]] QCoro::Task<void> initialize(std::function<QCoro::Task<void>()> findAccountOrigin = {});
    // The interactive login; true when the account was accepted. Never raises: failures end in
    // `errorMessage`.
    [[nodiscard]] QCoro::Task<bool> login(QString email, QString password);
    // Signs in again with the stored credentials and replaces the account data; a refusal logs out, a
    // failure keeps the session. Never raises.
    [[nodiscard]] QCoro::Task<void> refreshUserInfo();
    // Awaits `onLogout`, forgets the credentials, the package choice and the account data.
    [[nodiscard]] QCoro::Task<void> logout();
    void selectPackage(const VpnPackage& package);
    // Qt::ApplicationActive is the application's "resumed". The window side reports the application's
    // state changes here while the heartbeat runs (Qt tells them on QGuiApplication, which the services
    // do not link).
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    // For screens, which start operations without waiting for them.
    void startLogout();
    Q_INVOKABLE void selectPackageByUuid(const QString& uuid);

    // Awaited at the start of logout; start-up sets it to stop the tunnel.
    std::function<QCoro::Task<void>()> onLogout;

    bool isAuthenticated() const { return isAuthenticated_; }
    bool isLoading() const { return isLoading_; }
    bool isAutoLoggingIn() const { return isAutoLoggingIn_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<User>& user() const { return user_; }
    const QList<VpnPackage>& packages() const { return packages_; }
    const std::optional<VpnPackage>& selectedPackage() const { return selectedPackage_; }
    const std::optional<QString>& selectedPackageUuid() const { return selectedPackageUuid_; }
    const std::optional<QString>& packageName() const { return packageName_; }
    const std::optional<QDateTime>& nextDueDate() const { return nextDueDate_; }
    const QList<Announcement>& announcements() const { return announcements_; }
    const QList<ServerNode>& nodes() const { return nodes_; }
    const std::optional<QDateTime>& lastRefreshTime() const { return lastRefreshTime_; }
    bool isHeartbeatRunning() const { return heartbeatTimer_ != nullptr; }

    QVariant errorMessageValue() const;
    QVariant selectedPackageValue() const;

signals:
    // The account server's origin is known: logins held back at start-up go ahead.
    void accountOriginKnown();
    // After `changed`, when that change brought other nodes: a login or refresh with another node
    // list, a package switch, a logout.
    void nodesChanged();

private:
    // Emits `changed`, then `nodesChanged` if the nodes changed since the last notification.
    void _notify();
    void _setNodes(QList<ServerNode> nodes);
    void _startHeartbeat();
    void _stopHeartbeat();
    void _persistSelectedPackage(const QString& uuid);
    // The servers of the node document, each carrying `credential`, or why there are none. Never raises.
    [[nodiscard]] QCoro::Task<NodeDocument> _fetchNodeDocument(QString credential);
    // Fills the session from an accepted login response; does not notify. Leaves the session untouched
    // when a login or a logout begins while it fetches the node document.
    [[nodiscard]] QCoro::Task<void> _processLoginResponse(nlohmann::ordered_json response);
    // Puts the response, its packages' nodes filled in, in place of the session's account data.
    void _applyLoginResponse(LoginResponse read, int nodeCount);
    // The automatic login of `initialize` once the stored credentials are read.
    [[nodiscard]] QCoro::Task<void> _signInWith(Credentials credentials, quint64 generation);
    void _failAutomaticLogin(const QString& error);
    void _endAutomaticLogin();
    static bool _accepted(const nlohmann::ordered_json& response);
    // True, with a console line, when a login or a logout has begun since `generation` was read: the
    // `work` that read it belongs to a session that is over and must leave the current one alone.
    bool _sessionChanged(quint64 generation, const char* work) const;
    // Ends a login that a later login or a logout overtook; answers false, the login's result.
    bool _dropLogin(quint64 generation);

    PreferenceStore& prefs_;
    Clock& clock_;
    std::chrono::milliseconds heartbeatPeriod_;
    ApiClient apiClient_;
    ApiResolver resolver_;

    std::optional<User> user_;
    bool isAuthenticated_ = false;
    bool isLoading_ = false;
    bool isAutoLoggingIn_ = false;
    // False from `prepareAutomaticLogin` until `initialize` has found the account server's origin.
    bool accountOriginKnown_ = true;
    std::optional<QString> errorMessage_;
    std::optional<QString> packageName_;
    std::optional<QDateTime> nextDueDate_;
    std::unique_ptr<QTimer> heartbeatTimer_;
    std::optional<QDateTime> lastRefreshTime_;
    QList<ServerNode> nodes_;
    bool nodesChangedSinceNotify_ = false;
    QList<VpnPackage> packages_;
    std::optional<VpnPackage> selectedPackage_;
    QList<Announcement> announcements_;
    std::optional<QString> selectedPackageUuid_;
    // Advanced by every login and logout. Work that waits (a refresh, a login, the automatic login)
    // reads it first and checks it after every wait, so that a late answer for a session that has
    // ended cannot overwrite or end the one that followed.
    quint64 sessionGeneration_ = 0;
    // The login whose start raised `isLoading`.
    quint64 loadingFor_ = 0;
};
