/*
 * Validates the login fields for QML, exposes the localized field errors, and starts the
 * controller's login without waiting for it.
 */
#include "login/login_screen_state.h"

#include "core/detached_task.h"

// Assigning the same controller again emits nothing.
void LoginScreenState::setController(ConnectionController* controller) {
    if (controller == controller_) return;
    controller_ = controller;
    emit controllerChanged();
}

// The field messages are drawn from l10n, so a change of language is reported as a validation
// change.
void LoginScreenState::setL10n(AppLocalizations* l10n) {
    if (l10n == l10n_) return;
    l10n_ = l10n;
    emit validationChanged();
}

// Without localizations the message stays empty even after a failed check.
QString LoginScreenState::emailMessage() const {
    return emailFailed_ && l10n_ ? l10n_->pleaseEnterEmail() : QString();
}

QString LoginScreenState::passwordMessage() const {
    return passwordFailed_ && l10n_ ? l10n_->pleaseEnterPassword() : QString();
}

// Both flags are set before any early return, so a form with two empty fields marks both fields,
// not only the first one.
bool LoginScreenState::handleLogin(const QString& email, const QString& password) {
    emailFailed_ = !LoginForm::emailAccepted(email);
    passwordFailed_ = !LoginForm::passwordAccepted(password);
    // Emitted on success too, which clears messages left over from an earlier failed attempt.
    emit validationChanged();
    const auto credentials = LoginForm::credentials(email, password);
    // With no controller set, the fields still get their messages, but false is returned and
    // nothing is sent.
    if (!credentials || !controller_) return false;
    detach(controller_->login(credentials->email, credentials->password), lcUi(), QStringLiteral("[UI] "));
    return true;
}

// Example: with the password empty, Enter in the e-mail field moves focus to the password field.
LoginScreenState::EnterStep LoginScreenState::enterInEmail(const QString& password) const {
    return LoginForm::passwordAccepted(password) ? Submit : FocusPassword;
}

LoginScreenState::EnterStep LoginScreenState::enterInPassword(const QString& email) const {
    return LoginForm::emailAccepted(email) ? Submit : FocusEmail;
}

std::optional<LoginCredentials> LoginForm::credentials(const QString& email, const QString& password) {
    if (!emailAccepted(email) || !passwordAccepted(password)) return std::nullopt;
    return LoginCredentials{email.trimmed(), password};
}
