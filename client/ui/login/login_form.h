#pragma once

#include <QString>
#include <optional>

// What the login form sends once both fields pass their checks.
struct LoginCredentials {
    QString email;
    QString password;
};

// Checks of the login form. A field fails only when it holds no characters at all; white space
// counts as content.
struct LoginForm {
    static bool emailAccepted(const QString& email) { return !email.isEmpty(); }
    static bool passwordAccepted(const QString& password) { return !password.isEmpty(); }

    // The credentials to send, or nothing when a field fails: the e-mail without surrounding white
    // space, the password exactly as typed.
    static std::optional<LoginCredentials> credentials(const QString& email, const QString& password);
};
