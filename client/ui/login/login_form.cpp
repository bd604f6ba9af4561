/*
 * Builds the credentials to send, provided both fields pass the LoginForm checks.
 */
#include "ui/login_form.h"

std::optional<LoginCredentials> LoginForm::credentials(const QString& email, const QString& password) {
    if (!emailAccepted(email) || !passwordAccepted(password)) return std::nullopt;
    return LoginCredentials{email.trimmed(), password};
}
