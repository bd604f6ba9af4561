#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "account/http_client.h"
#include "account/token_storage.h"

class PreferenceStore;

struct Credentials {
    QString email;
    QString password;
};

// The client's only channel to the account API, and the keeper of the sealed credentials that the
// session uses to sign in again at the next start.
class ApiClient {
public:
    static constexpr HttpLimits kDefaultLimits{std::chrono::seconds(15), std::chrono::seconds(15)};

    // The credentials go to the system keychain under the application's name, or to `prefs` where no
    // keychain can be used.
    explicit ApiClient(PreferenceStore& prefs, HttpLimits limits = kDefaultLimits);

    // Sends the sealed login request to AppConfig::whmcsApiUrl() and answers the opened response object
    // without looking into it (a refusal is an answer too). Raises on every failure.
    [[nodiscard]] QCoro::Task<nlohmann::ordered_json> whmcsLogin(QString email, QString password);
    [[nodiscard]] QCoro::Task<void> saveCredentials(QString email, QString password);
    // Null when nothing usable is stored (absent, damaged, sealed with another key); never raises.
    [[nodiscard]] QCoro::Task<std::optional<Credentials>> loadCredentials();
    // Removes the stored credentials from the keychain and from the preference file.
    [[nodiscard]] QCoro::Task<void> clearAuth();

private:
    HttpClient httpClient_;
    std::unique_ptr<TokenStorage> tokenStorage_;
};
