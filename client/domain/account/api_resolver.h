#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "account/endpoint_choice.h"
#include "account/http_client.h"
#include "core/clock.h"

class PreferenceStore;

// Finds the account server's origin at start: a fresh and healthy cached origin, else the fastest
// healthy candidate of the enciphered endpoint lists, else a stale cached origin that is still healthy,
// else the default origin. Also downloads and deciphers the AES-256-GCM container that both the
// endpoint lists and the node document use.
class ApiResolver {
public:
    static constexpr HttpLimits kDefaultLimits{std::chrono::seconds(5), std::chrono::seconds(5)};
    static constexpr qint64 kCacheLifetimeMs = 86'400'000;

    explicit ApiResolver(PreferenceStore& prefs, Clock& clock = Clock::system(),
                         HttpLimits limits = kDefaultLimits);

    // Never raises.
    [[nodiscard]] QCoro::Task<QString> resolve();
    // The plaintext of the container at `url`; raises on any failure.
    [[nodiscard]] QCoro::Task<QString> fetchAndDecrypt(QString url);

private:
    // The candidate origins of one endpoint-list file, possibly none; raises when it cannot be fetched,
    // deciphered or read.
    [[nodiscard]] QCoro::Task<QStringList> _fetchAndDecryptUrls(QString url);
    // Health-checks every origin at once and answers the fastest healthy one (ties keep list order).
    [[nodiscard]] QCoro::Task<std::optional<QString>> _findFastest(QStringList urls);
    // True exactly when origin + "/api.php" answers 200; never raises.
    [[nodiscard]] QCoro::Task<bool> _healthCheck(QString origin);
    [[nodiscard]] QCoro::Task<EndpointCheck> _timedHealthCheck(QString origin);
    void _cache(const QString& origin);
    HttpClient& _httpClient();

    PreferenceStore& prefs_;
    Clock& clock_;
    HttpLimits limits_;
    std::unique_ptr<HttpClient> httpClient_;
};
