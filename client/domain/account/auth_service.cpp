/*
 * Runs the account session. An automatic or interactive login sends the credentials through the
 * API client and checks the answer with _accepted; then _processLoginResponse fetches the shared
 * node document and _applyLoginResponse swaps in the new account data. Each task that waits reads
 * sessionGeneration_ first and checks it again after every co_await, so a login or logout that
 * starts meanwhile wins. A successful login starts a heartbeat timer that reruns refreshUserInfo,
 * and so does a resume after the refresh interval. State changes end in _notify, which emits
 * changed, and nodesChanged only when _setNodes saw a different list.
 */
#include "account/auth_service.h"

#include <QCoro/QCoroSignal>
#include <QTimer>
#include <utility>

#include "account/app_config.h"
#include "account/login_response.h"
#include "core/app_error.h"
#include "core/detached_task.h"
#include "core/json_fields.h"
#include "core/log_categories.h"
#include "nodes/subscription_parser.h"
#include "settings/preference_store.h"

namespace {

// Preference key under which the chosen package's uuid outlives a restart; logout removes it.
const QString kSelectedPackageKey = "selected_package_uuid";

// Gives QML a real null instead of an empty string when there is no value.
QVariant orNull(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant::fromValue(nullptr);
}

// The text the login screen shows for a response that was not accepted.
QString refusalText(const nlohmann::ordered_json& response) {
    // A "success" result only reaches this point when _accepted rejected the package list, so the
    // account answered but has no usable package.
    if (JsonFields::optionalString(response, "result") == QString("success"))
        return "No active subscription found";
    const std::optional<QString> message = JsonFields::optionalString(response, "message");
    if (!message) return "Unknown error";
    // Known server messages are mapped to friendlier texts; any other message is shown unchanged.
    if (*message == "Email or Password Invalid") return "Email or password is incorrect";
    if (*message == "Illegal Data") return "Invalid request";
    return *message;
}

}  // namespace

AuthService::AuthService(PreferenceStore& prefs, Clock& clock, std::chrono::milliseconds heartbeatPeriod,
                         HttpLimits accountLimits, QObject* parent)
    : Observable(parent),
      prefs_(prefs),
      clock_(clock),
      heartbeatPeriod_(heartbeatPeriod),
      apiClient_(prefs, accountLimits),
      resolver_(prefs, clock) {}

AuthService::~AuthService() {
    _stopHeartbeat();
}

// For example, {"result":"success","package":[]} is refused because the package array is empty,
// and so is a numeric result.
bool AuthService::_accepted(const nlohmann::ordered_json& response) {
    const auto result = response.find("result");
    const auto packages = response.find("package");
    return result != response.end() && result->is_string() && *result == "success" &&
           packages != response.end() && packages->is_array() && !packages->empty();
}

void AuthService::prepareAutomaticLogin() {
    // Set before the window shows; with accountOriginKnown_ false, login() waits until initialize
    // emits accountOriginKnown.
    isAutoLoggingIn_ = true;
    accountOriginKnown_ = false;
    _notify();
}

QCoro::Task<void> AuthService::initialize(std::function<QCoro::Task<void>()> findAccountOrigin) {
    // Read without advancing it: the automatic login is not a new session, so an interactive login
    // or a logout started meanwhile overtakes it.
    const quint64 generation = sessionGeneration_;
    selectedPackageUuid_ = prefs_.getString(kSelectedPackageKey);
    const std::optional<Credentials> credentials = co_await apiClient_.loadCredentials();
    // Nothing to try: the login form shows at once, while the origin may still be searched for.
    if (!credentials) _endAutomaticLogin();
    // Discovery runs even without stored credentials, because an interactive login may be waiting
    // on accountOriginKnown.
    if (findAccountOrigin) co_await findAccountOrigin();
    // Set and emitted even when no discovery was passed, so any login suspended on the signal is
    // released.
    accountOriginKnown_ = true;
    emit accountOriginKnown();
    // Skipped when a login or logout began during discovery; that session now owns the screen.
    if (credentials && !_sessionChanged(generation, "Auto-login"))
        co_await _signInWith(*credentials, generation);
    // Does nothing when the automatic login has already ended; it clears the flag after a dropped
    // or caught sign-in.
    _endAutomaticLogin();
}

QCoro::Task<void> AuthService::_signInWith(Credentials credentials, quint64 generation) {
    try {
        const auto response = co_await apiClient_.whmcsLogin(credentials.email, credentials.password);
        // The answer of a session that is over must not set the flags below, so each await is
        // followed by this check.
        if (_sessionChanged(generation, "Auto-login")) co_return;
        if (_accepted(response)) {
            co_await _processLoginResponse(response);
            if (_sessionChanged(generation, "Auto-login")) co_return;
            isAuthenticated_ = true;
            // Only this automatic sign-in and refreshUserInfo record the time;
            // didChangeAppLifecycleState measures the resume interval from it.
            lastRefreshTime_ = clock_.now();
            _startHeartbeat();
            // The main screen replaces the login screen in the same notification.
            isAutoLoggingIn_ = false;
            _notify();
            co_return;
        }
        // Refused now: the stored credentials will not work at the next start either.
        co_await apiClient_.clearAuth();
        if (_sessionChanged(generation, "Auto-login")) co_return;
        _failAutomaticLogin(refusalText(response));
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << "[Auth] Auto-login failed: " + AppError::textOf(e);
        // A failure of an overtaken sign-in stays silent; only the current session shows the
        // error.
        if (generation == sessionGeneration_) _failAutomaticLogin("Network error, please try again");
    }
}

void AuthService::_failAutomaticLogin(const QString& error) {
    // The login form that follows says why it shows.
    errorMessage_ = error;
    isAutoLoggingIn_ = false;
    _notify();
}

void AuthService::_endAutomaticLogin() {
    // Keeps the call idempotent, so the repeated calls from initialize send no extra notification.
    if (!isAutoLoggingIn_) return;
    isAutoLoggingIn_ = false;
    _notify();
}

QCoro::Task<bool> AuthService::login(QString email, QString password) {
    // A login begins a new session: whatever an earlier login, a refresh or an automatic login of the
    // one before still awaits is dropped when it lands.
    const quint64 generation = ++sessionGeneration_;
    // Only the login recorded here may later clear isLoading through _dropLogin.
    loadingFor_ = generation;
    isLoading_ = true;
    errorMessage_.reset();
    _notify();
    try {
        // No account request before start-up has found the account server.
        if (!accountOriginKnown_) co_await qCoro(this, &AuthService::accountOriginKnown);
        if (_sessionChanged(generation, "Login")) co_return _dropLogin(generation);
        const auto response = co_await apiClient_.whmcsLogin(email, password);
        if (_sessionChanged(generation, "Login")) co_return _dropLogin(generation);
        if (_accepted(response)) {
            // Stored only once the server accepted them, for the next start's automatic login and
            // for refreshUserInfo.
            co_await apiClient_.saveCredentials(email, password);
            if (_sessionChanged(generation, "Login")) co_return _dropLogin(generation);
            co_await _processLoginResponse(response);
            if (_sessionChanged(generation, "Login")) co_return _dropLogin(generation);
            isAuthenticated_ = true;
            _startHeartbeat();
            isLoading_ = false;
            _notify();
            co_return true;
        }
        // A refusal leaves the current account data alone; only the error text and the loading
        // flag change below.
        errorMessage_ = refusalText(response);
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << "[Auth] Login error: " + AppError::textOf(e);
        // The error of an overtaken login is not shown, since the error text belongs to the later
        // session.
        if (generation != sessionGeneration_) co_return _dropLogin(generation);
        errorMessage_ = "Network error, please try again";
    }
    isLoading_ = false;
    _notify();
    co_return false;
}

QCoro::Task<void> AuthService::refreshUserInfo() {
    // A refresh does not advance the generation: it belongs to the current session and gives way
    // to any login or logout.
    const quint64 generation = sessionGeneration_;
    try {
        const std::optional<Credentials> credentials = co_await apiClient_.loadCredentials();
        // Without stored credentials there is nothing to refresh with, so it returns quietly.
        if (!credentials || _sessionChanged(generation, "Refresh")) co_return;
        const auto response = co_await apiClient_.whmcsLogin(credentials->email, credentials->password);
        if (_sessionChanged(generation, "Refresh")) co_return;
        if (_accepted(response)) {
            co_await _processLoginResponse(response);
            if (_sessionChanged(generation, "Refresh")) co_return;
            lastRefreshTime_ = clock_.now();
            _notify();
        } else {
            qCWarning(lcAccount).noquote()
                << "[Auth] Refresh auth failed: " +
                       JsonFields::optionalString(response, "message").value_or(QString());
            // A refusal of the stored credentials ends the session; logout advances the generation
            // itself.
            co_await logout();
        }
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote() << "[Auth] Refresh failed: " + AppError::textOf(e);
    }
}

bool AuthService::_sessionChanged(quint64 generation, const char* work) const {
    if (generation == sessionGeneration_) return false;
    qCInfo(lcAccount).noquote() << "[Auth] " + QLatin1String(work) +
                                       " dropped: the session changed while it waited";
    return true;
}

bool AuthService::_dropLogin(quint64 generation) {
    // A later login owns the loading flag and the error text; after a logout nobody else ends them.
    if (loadingFor_ == generation) {
        isLoading_ = false;
        _notify();
    }
    return false;
}

QCoro::Task<void> AuthService::logout() {
    // Advanced first, so every login, refresh or automatic login still waiting drops its answer,
    // even while onLogout is awaited.
    ++sessionGeneration_;
    _stopHeartbeat();
    if (onLogout) co_await onLogout();
    co_await apiClient_.clearAuth();
    user_.reset();
    // Goes through _setNodes, so the final _notify also emits nodesChanged when nodes were
    // present.
    _setNodes({});
    packages_.clear();
    announcements_.clear();
    selectedPackage_.reset();
    selectedPackageUuid_.reset();
    packageName_.reset();
    nextDueDate_.reset();
    isAuthenticated_ = false;
    try {
        // The preference write happens after the credentials are cleared and the in-memory state
        // is reset, and its failure is swallowed so that _notify still runs.
        prefs_.remove(kSelectedPackageKey);
    } catch (const std::exception&) {
        // Like the write of the choice, its removal is not waited for and its failure not reported.
    }
    _notify();
}

void AuthService::selectPackage(const VpnPackage& package) {
    // A package switch is not a new session, so the generation stays as it is.
    selectedPackage_ = package;
    _persistSelectedPackage(package.uuid);
    packageName_ = package.name;
    nextDueDate_ = package.nextDueDate;
    _setNodes(package.nodes);
    // The user is rebuilt for the package, keeping the current email, or an empty one when there
    // is no user.
    user_ = userForPackage(user_ ? user_->email : QString(), package);
    _notify();
}

void AuthService::_notify() {
    emit changed();
    // std::exchange reads and clears the flag in one step, so nodesChanged fires once per batch of
    // node changes and always after changed.
    if (std::exchange(nodesChangedSinceNotify_, false)) emit nodesChanged();
}

void AuthService::_setNodes(QList<ServerNode> nodes) {
    // An equal list leaves the flag alone, so a refresh that returns the same nodes emits no
    // nodesChanged.
    if (nodes == nodes_) return;
    nodes_ = std::move(nodes);
    nodesChangedSinceNotify_ = true;
}

void AuthService::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive || !isAuthenticated_) return;
    // Whole minutes count: with the 10-minute interval, a resume 599000 ms after the last refresh
    // gives 9 and is skipped, one at 600000 ms gives 10 and refreshes. With no recorded refresh it
    // always refreshes.
    if (lastRefreshTime_ && lastRefreshTime_->msecsTo(clock_.now()) / 60'000 < kResumeRefreshMinutes) return;
    // Not awaited; refreshUserInfo catches its own errors, and the prefix labels anything that
    // still escapes.
    detach(refreshUserInfo(), lcAccount(), QStringLiteral("[Auth] "));
}

void AuthService::startLogout() {
    detach(logout(), lcAccount(), QStringLiteral("[Auth] Logout failed: "));
}

void AuthService::selectPackageByUuid(const QString& uuid) {
    // An unknown uuid changes nothing and sends no notification.
    for (const VpnPackage& package : packages_) {
        if (package.uuid == uuid) {
            selectPackage(package);
            return;
        }
    }
}

void AuthService::_startHeartbeat() {
    // Stopping first keeps a single timer, so a second login replaces the heartbeat instead of
    // adding one.
    _stopHeartbeat();
    // The timer has no parent; heartbeatTimer_ alone owns it, and resetting it destroys the timer
    // and its connection.
    heartbeatTimer_ = std::make_unique<QTimer>();
    connect(heartbeatTimer_.get(), &QTimer::timeout, this,
            [this] { detach(refreshUserInfo(), lcAccount(), QStringLiteral("[Auth] ")); });
    heartbeatTimer_->start(heartbeatPeriod_);
}

void AuthService::_stopHeartbeat() {
    heartbeatTimer_.reset();
}

void AuthService::_persistSelectedPackage(const QString& uuid) {
    // The in-memory uuid is set even when the write below fails.
    selectedPackageUuid_ = uuid;
    try {
        prefs_.setString(kSelectedPackageKey, uuid);
    } catch (const std::exception&) {
        // Not waited for and not reported: the choice then lasts for this run only.
    }
}

QCoro::Task<NodeDocument> AuthService::_fetchNodeDocument(QString credential) {
    const QString url = AppConfig::apiBaseUrl() + "/assets/banner.jpg";
    qCDebug(lcAccount).noquote() << "[Auth] Fetching remote nodes from " + url;
    try {
        const QString text = co_await resolver_.fetchAndDecrypt(url);
        // The document is parsed once, with `credential` put into every node.
        QList<ServerNode> nodes = SubscriptionParser::parseV1Nodes(text, credential);
        qCDebug(lcAccount).noquote() << QString("[Auth] Parsed %1 v1 remote nodes").arg(nodes.size());
        // An empty result counts as a failure, so the caller falls back to earlier nodes.
        if (nodes.isEmpty()) co_return NodeDocument{{}, QStringLiteral("Remote returned empty")};
        co_return NodeDocument{std::move(nodes), {}};
    } catch (const std::exception& e) {
        // Every exception turns into a failure text, so the caller handles all failures on one
        // path.
        co_return NodeDocument{{}, "Failed to fetch remote nodes: " + AppError::textOf(e)};
    }
}

QCoro::Task<void> AuthService::_processLoginResponse(nlohmann::ordered_json response) {
    // Read before the fetch, because a login or logout that begins while the document loads makes
    // this response stale.
    const quint64 generation = sessionGeneration_;
    // The new state is gathered first and put in place at the end, so that a response that fails half
    // way leaves the session as it was.
    LoginResponse read = readLoginResponse(response);
    // Without packages there is no document to fetch, so the response is applied at once with zero
    // nodes.
    if (read.packages.isEmpty()) {
        _applyLoginResponse(std::move(read), 0);
        co_return;
    }
    // Every package offers the servers of the one node document, each with its own credential: it is
    // fetched and read once, and the other packages take copies with their credential.
    const NodeDocument document = co_await _fetchNodeDocument(read.packages.first().uuid);
    // The response belongs to a session that ended while the document came: leave the current one.
    if (generation != sessionGeneration_) co_return;
    int nodeCount = 0;
    for (VpnPackage& package : read.packages) {
        // For example, with packages A (first) and B, the document is parsed with A's uuid; A
        // keeps the nodes as parsed, and B's copy gets B's uuid on every node.
        if (document.failure.isEmpty()) {
            package.nodes = document.nodes;
            if (package.uuid != read.packages.first().uuid)
                for (ServerNode& node : package.nodes) node.setCredential(package.uuid);
        } else {
            // On failure, each package takes the nodes that the package with the same uuid had
            // before, or none when it is new.
            for (const VpnPackage& previous : packages_)
                if (previous.uuid == package.uuid) package.nodes += previous.nodes;
            qCWarning(lcAccount).noquote()
                << QString("[Auth] %1, using %2 fallback nodes")
                       .arg(document.failure, QString::number(package.nodes.size()));
        }
        // The sum over all packages is used only in the log line.
        nodeCount += package.nodes.size();
    }
    _applyLoginResponse(std::move(read), nodeCount);
}

void AuthService::_applyLoginResponse(LoginResponse read, int nodeCount) {
    // The current choice, the uuid restored from preferences, and the last name and due date go to
    // accountSnapshot, which sets the selection after the new data arrives.
    AccountSnapshot snapshot = accountSnapshot(
        read, {selectedPackage_ ? std::optional<QString>(selectedPackage_->uuid) : std::nullopt,
               selectedPackageUuid_, packageName_, nextDueDate_});
    user_ = std::move(snapshot.user);
    packages_ = std::move(snapshot.packages);
    selectedPackage_ = std::move(snapshot.selectedPackage);
    packageName_ = std::move(snapshot.packageName);
    nextDueDate_ = std::move(snapshot.nextDueDate);
    // Through _setNodes, so nodesChanged follows only when the list differs.
    _setNodes(std::move(snapshot.nodes));
    announcements_ = std::move(snapshot.announcements);

    qCInfo(lcAccount).noquote() << QString(
                                       "[Auth] Login OK: %1 (%2), %3 packages, %4 nodes, %5 announcements")
                                       .arg(read.name.value_or(QString()), read.email,
                                            QString::number(packages_.size()), QString::number(nodeCount),
                                            QString::number(announcements_.size()));
}

QVariant AuthService::errorMessageValue() const {
    return orNull(errorMessage_);
}

QVariant AuthService::selectedPackageValue() const {
    return selectedPackage_ ? QVariant::fromValue(*selectedPackage_) : QVariant::fromValue(nullptr);
}
