#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/http_client.h"

class PreferenceStore;

// Where the sealed credentials live: one text with an asynchronous read, write and delete.
class _TokenStorage {
public:
    virtual ~_TokenStorage() = default;
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    virtual QCoro::Task<void> write(QString text) = 0;
    // "delete" in the account protocol's wording; a keyword in C++.
    virtual QCoro::Task<void> remove() = 0;
};

// The token storage of the product: the preference key "auth_credentials".
class _PrefsTokenStorage final : public _TokenStorage {
public:
    explicit _PrefsTokenStorage(PreferenceStore& prefs) : prefs_(prefs) {}
    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<void> write(QString text) override;
    QCoro::Task<void> remove() override;

private:
    PreferenceStore& prefs_;
};

struct Credentials {
    QString email;
    QString password;
};

// The client's only channel to the account API, and the keeper of the sealed credentials that the
// session uses to sign in again at the next start.
class ApiClient {
public:
    static constexpr HttpLimits kDefaultLimits{std::chrono::seconds(15), std::chrono::seconds(15)};

    explicit ApiClient(PreferenceStore& prefs, HttpLimits limits = kDefaultLimits);

    // Sends the sealed login request to AppConfig::whmcsApiUrl() and answers the opened response object
    // without looking into it (a refusal is an answer too). Raises on every failure.
    QCoro::Task<nlohmann::ordered_json> whmcsLogin(QString email, QString password);
    QCoro::Task<void> saveCredentials(QString email, QString password);
    // Null when nothing usable is stored (absent, damaged, sealed with another key); never raises.
    QCoro::Task<std::optional<Credentials>> loadCredentials();
    QCoro::Task<void> clearAuth();

private:
    HttpClient httpClient_;
    std::unique_ptr<_TokenStorage> tokenStorage_;
};
