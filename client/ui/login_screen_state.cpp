/*
 * Validates the login fields and runs the sign-in with the account services as a detached
 * coroutine. Once signed in, it hands the account's servers to the subscription service and picks
 * a first server.
 */
#include "ui/login_screen_state.h"

// Both service setters share servicesChanged, and assigning the same object again emits nothing.
void LoginScreenState::setAuth(AuthService* auth) {
    if (auth == auth_) return;
    auth_ = auth;
    emit servicesChanged();
}

void LoginScreenState::setSubscription(SubscriptionService* subscription) {
    if (subscription == subscription_) return;
    subscription_ = subscription;
    emit servicesChanged();
}

void LoginScreenState::setL10n(AppLocalizations* l10n) {
    if (l10n == l10n_) return;
    l10n_ = l10n;
    emit validationChanged();
}

QString LoginScreenState::emailMessage() const {
    return emailFailed_ && l10n_ ? l10n_->pleaseEnterEmail() : QString();
}

QString LoginScreenState::passwordMessage() const {
    return passwordFailed_ && l10n_ ? l10n_->pleaseEnterPassword() : QString();
}

// Both failure flags are recorded before anything else, so both messages show at once when both
// fields are empty.
bool LoginScreenState::handleLogin(const QString& email, const QString& password) {
    emailFailed_ = !LoginForm::emailAccepted(email);
    passwordFailed_ = !LoginForm::passwordAccepted(password);
    emit validationChanged();
    const auto credentials = LoginForm::credentials(email, password);
    // Only the auth service is required here; a missing subscription service still lets the
    // sign-in run.
    if (!credentials || !auth_) return false;
    // The returned task is discarded: the coroutine starts running and handleLogin returns true
    // without awaiting it.
    login(auth_, subscription_, *credentials);
    return true;
}

// Static, with the services held as QPointer copies and the credentials taken by value, so nothing
// in the coroutine refers to the screen once it is suspended.
QCoro::Task<bool> LoginScreenState::login(QPointer<AuthService> auth,
                                          QPointer<SubscriptionService> subscription,
                                          LoginCredentials credentials) {
    // The services may be destroyed while this call is suspended, which is why both pointers are
    // checked again after it resumes.
    const bool signedIn = co_await auth->login(credentials.email, credentials.password);
    // A failed sign-in returns false; a success whose services have vanished still returns true
    // but hands nothing over.
    if (!signedIn || !auth || !subscription) co_return signedIn;
    const QList<ServerNode> nodes = auth->nodes();
    // An account without servers counts as signed in and leaves the node list untouched.
    if (nodes.isEmpty()) co_return true;
    subscription->setNodes(nodes);
    // A selection that survives setNodes is kept; otherwise the first node of the service's own
    // list, read back after setNodes, is selected.
    if (!subscription->selectedNode() && !subscription->nodes().isEmpty())
        subscription->selectNode(subscription->nodes().first());
    subscription->pingAllNodes();
    co_return true;
}
