/*
 * Keeps the credentials as one string under a single preference key; each operation acts on the
 * store at once and completes its task without waiting.
 */
#include "account/token_storage.h"

#include "settings/preference_store.h"

const QString PrefsTokenStorage::kKey = QStringLiteral("auth_credentials");

QCoro::Task<std::optional<QString>> PrefsTokenStorage::read() {
    co_return prefs_.getString(kKey);
}

QCoro::Task<void> PrefsTokenStorage::write(QString text) {
    prefs_.setString(kKey, text);
    co_return;
}

QCoro::Task<void> PrefsTokenStorage::remove() {
    prefs_.remove(kKey);
    co_return;
}
