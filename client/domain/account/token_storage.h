#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class PreferenceStore;

// Where the sealed credentials live: one text with an asynchronous read, write and delete.
class TokenStorage {
public:
    virtual ~TokenStorage() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read() = 0;
    [[nodiscard]] virtual QCoro::Task<void> write(QString text) = 0;
    // "delete" in the account protocol's wording; a keyword in C++.
    [[nodiscard]] virtual QCoro::Task<void> remove() = 0;
};

// The sealed credentials under the preference key "auth_credentials": where they lived before the
// keychain, and where they stay when no keychain can be used. The seal's key is built into the client,
// so in the file they are obfuscated, not encrypted, and only the file's owner-only mode guards them.
class PrefsTokenStorage final : public TokenStorage {
public:
    static const QString kKey;

    explicit PrefsTokenStorage(PreferenceStore& prefs) : prefs_(prefs) {}
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString text) override;
    QCoro::Task<void> remove() override;

private:
    PreferenceStore& prefs_;
};
