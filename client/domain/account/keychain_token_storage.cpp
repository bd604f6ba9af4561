#include "account/keychain_token_storage.h"

#include "core/app_error.h"
#include "core/log_categories.h"

KeychainTokenStorage::KeychainTokenStorage(PreferenceStore& prefs, QString service)
    : keychain_(std::move(service)), fallback_(prefs) {}

bool KeychainTokenStorage::_usable(const Keychain::Result& result) {
    if (result.outcome != Keychain::Outcome::unavailable) {
        answered_ = true;
        return true;
    }
    if (!fallbackReported_) {
        fallbackReported_ = true;
        qCWarning(lcAccount).noquote()
            << QString(
                   "[API] No system keychain (%1): the credentials stay in the preference file, "
                   "obfuscated with a key every copy of the client holds, not encrypted; only the "
                   "file's owner-only mode keeps other users from them")
                   .arg(result.error);
    }
    return false;
}

QCoro::Task<std::optional<QString>> KeychainTokenStorage::read() {
    const Keychain::Result stored = co_await keychain_.read(PrefsTokenStorage::kKey);
    if (!_usable(stored)) co_return co_await fallback_.read();
    if (stored.outcome == Keychain::Outcome::done) co_return stored.text;
    co_return co_await _migrateFromPreferences();
}

QCoro::Task<std::optional<QString>> KeychainTokenStorage::_migrateFromPreferences() {
    const std::optional<QString> legacy = co_await fallback_.read();
    if (!legacy) co_return std::nullopt;
    // The file entry goes only once the keychain holds it: a failed move keeps it where it was.
    const Keychain::Result moved = co_await keychain_.write(PrefsTokenStorage::kKey, *legacy);
    if (_usable(moved)) {
        qCInfo(lcAccount).noquote()
            << "[API] Moved the stored credentials from the preference file into the system keychain";
        co_await fallback_.remove();
    }
    co_return legacy;
}

QCoro::Task<void> KeychainTokenStorage::write(QString text) {
    const Keychain::Result written = co_await keychain_.write(PrefsTokenStorage::kKey, text);
    if (!_usable(written)) {
        co_await fallback_.write(text);
        co_return;
    }
    // An older entry in the file must not outlive the one that replaced it.
    if (co_await fallback_.read()) co_await fallback_.remove();
}

QCoro::Task<void> KeychainTokenStorage::remove() {
    const bool answeredBefore = answered_;
    const Keychain::Result removed = co_await keychain_.remove(PrefsTokenStorage::kKey);
    co_await fallback_.remove();
    // A keychain that answered earlier in this run holds the credentials the session signed in with, and
    // the next start would sign in with them again: its refusal now is a failed removal, not a missing
    // keychain.
    if (!_usable(removed) && answeredBefore)
        throw AppError("The credentials could not be removed from the system keychain: " + removed.error);
}
