#pragma once

#include "account/keychain.h"
#include "account/token_storage.h"

// The sealed credentials in the system keychain, under the application's service name and the key
// "auth_credentials". An entry an earlier version left in the preference file moves into the keychain
// the first time the credentials are read, and leaves the file. Where the keychain cannot be used (no
// Secret Service in the session, a refusal), the preference entry serves as before, and the console says
// so once: there the sealing is only obfuscation (its key is built into the client, so anyone who can
// read the file can open it), and the file's owner-only mode is all that protects the credentials.
// Removing clears both places; it raises when a keychain that answered earlier in the run refuses.
class KeychainTokenStorage final : public TokenStorage {
public:
    KeychainTokenStorage(PreferenceStore& prefs, QString service);

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString text) override;
    QCoro::Task<void> remove() override;

private:
    // True when `result` says the keychain can be used; otherwise prints the one console line.
    bool _usable(const Keychain::Result& result);
    QCoro::Task<std::optional<QString>> _migrateFromPreferences();

    Keychain keychain_;
    PrefsTokenStorage fallback_;
    bool fallbackReported_ = false;
    // The keychain has answered an operation of this run: it exists, so a later refusal is an error.
    bool answered_ = false;
};
