/*
 * Chooses the account server's origin and remembers it in preferences together with the time it
 * was stored. resolve() tries, in order, the cached origin when it is under a day old, then each
 * endpoint list from the deliverable settings, then the stale cached origin, then the default
 * origin. A list's candidates are health-checked together, and the fastest healthy one is kept and
 * cached. The HTTP client is made on first use and shared by every check and download.
 * fetchAndDecrypt is public, so the same container reading also serves other sealed documents.
 */
#include "account/api_resolver.h"

#include <QUrl>
#include <vector>

#include "account/endpoint_choice.h"
#include "account/sealed_container.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/log_categories.h"
#include "settings/preference_store.h"

namespace {

// Preference keys for the cached origin and its storage time in milliseconds since the epoch.
const QString kUrlKey = "api_base_url";
const QString kTimestampKey = "api_base_url_ts";

}  // namespace

ApiResolver::ApiResolver(PreferenceStore& prefs, Clock& clock, HttpLimits limits)
    : prefs_(prefs), clock_(clock), limits_(limits) {}

HttpClient& ApiResolver::_httpClient() {
    // Built on first use with the limits given at construction, then reused for every request.
    if (!httpClient_) httpClient_ = std::make_unique<HttpClient>(limits_);
    return *httpClient_;
}

QCoro::Task<QString> ApiResolver::resolve() {
    qCDebug(lcAccount).noquote() << "[ApiResolver] Starting resolve...";
    const std::optional<QString> cached = prefs_.getString(kUrlKey);
    // A missing timestamp counts as 0, so the age is the whole epoch time and the entry is
    // expired; an age of exactly 86,400,000 ms is still fresh.
    const qint64 age = clock_.now().toMSecsSinceEpoch() - prefs_.getInt(kTimestampKey).value_or(0);
    const bool expired = age > kCacheLifetimeMs;
    const bool usable = cached && !cached->isEmpty();

    if (usable && !expired) {
        qCDebug(lcAccount).noquote() << QString("[ApiResolver] Found cached URL: %1 (age: %2s)")
                                            .arg(*cached, QString::number(age / 1000));
        if (co_await _healthCheck(*cached)) {
            qCDebug(lcAccount).noquote() << "[ApiResolver] Cached URL passed health check";
            co_return *cached;
        }
        qCWarning(lcAccount).noquote() << "[ApiResolver] Cached URL failed health check";
    }
    if (expired && cached) qCInfo(lcAccount).noquote() << "[ApiResolver] Cache expired, refreshing from OSS";

    // Lists are tried in order, and the first that yields a healthy candidate wins; a list that
    // cannot be fetched, opened or read is logged and skipped.
    for (const QString& location : DeliverableSettings::current().endpointListUrls) {
        try {
            qCDebug(lcAccount).noquote() << "[ApiResolver] Trying OSS: " + location;
            const QStringList candidates = co_await _fetchAndDecryptUrls(location);
            if (candidates.isEmpty()) continue;
            const std::optional<QString> best = co_await _findFastest(candidates);
            if (!best) continue;
            qCDebug(lcAccount).noquote() << "[ApiResolver] Best URL from OSS: " + *best;
            _cache(*best);
            co_return *best;
        } catch (const std::exception& e) {
            qCWarning(lcAccount).noquote()
                << "[ApiResolver] OSS " + location + " failed: " + AppError::textOf(e);
        }
    }

    // Reached with a usable cache either when it was stale or when its fresh check failed; in the
    // latter case it is checked a second time.
    if (usable) {
        qCWarning(lcAccount).noquote() << "[ApiResolver] OSS failed, retrying expired cache: " + *cached;
        if (co_await _healthCheck(*cached)) {
            qCInfo(lcAccount).noquote() << "[ApiResolver] Expired cache still healthy, reusing";
            co_return *cached;
        }
    }
    qCWarning(lcAccount).noquote() << "[ApiResolver] All sources failed, using default";
    co_return DeliverableSettings::current().defaultApiOrigin;
}

// A healthy origin stays the answer when it cannot be remembered: the next start then asks the lists again.
void ApiResolver::_cache(const QString& origin) {
    try {
        prefs_.setString(kUrlKey, origin);
        prefs_.setInt(kTimestampKey, clock_.now().toMSecsSinceEpoch());
    } catch (const std::exception& e) {
        qCWarning(lcAccount).noquote()
            << "[ApiResolver] Could not cache " + origin + ": " + AppError::textOf(e);
    }
}

QCoro::Task<QString> ApiResolver::fetchAndDecrypt(QString url) {
    // The time query and the no-cache header keep intermediaries from answering with an older copy
    // of the list.
    const QUrl request(url + "?t=" + QString::number(clock_.now().toMSecsSinceEpoch()));
    HttpHeaders headers;
    headers.append({QByteArray("Cache-Control"), QByteArray("no-cache, no-store")});
    const QByteArray body = co_await _httpClient().getBody(request, headers);
    co_return QString::fromUtf8(
        openSealedContainer(body, DeliverableSettings::current().endpointListKey.toUtf8(), url));
}

QCoro::Task<QStringList> ApiResolver::_fetchAndDecryptUrls(QString url) {
    co_return readEndpointList(co_await fetchAndDecrypt(url), url);
}

QCoro::Task<std::optional<QString>> ApiResolver::_findFastest(QStringList urls) {
    qCDebug(lcAccount).noquote() << QString("[ApiResolver] Health checking %1 URLs...").arg(urls.size());
    // The checks start together (tasks run eagerly) and are collected in list order, so the wait ends
    // with the slowest and the choice sees them in the list's order.
    std::vector<QCoro::Task<EndpointCheck>> running;
    running.reserve(urls.size());
    for (const QString& origin : urls) running.push_back(_timedHealthCheck(origin));
    std::vector<EndpointCheck> checks;
    for (auto& check : running) checks.push_back(co_await check);
    co_return fastestHealthy(checks);
}

// Timed on the monotonic clock, so a wall-clock change during the check cannot skew the latency.
QCoro::Task<EndpointCheck> ApiResolver::_timedHealthCheck(QString origin) {
    const qint64 started = clock_.monotonicMs();
    const bool healthy = co_await _healthCheck(origin);
    const qint64 elapsed = clock_.monotonicMs() - started;
    // An unhealthy origin is reported with no elapsed time instead of being dropped, so there
    // stays one check per origin.
    if (!healthy) co_return EndpointCheck{origin, std::nullopt};
    qCDebug(lcAccount).noquote()
        << QString("[ApiResolver] %1 responded in %2ms").arg(origin, QString::number(elapsed));
    co_return EndpointCheck{origin, elapsed};
}

QCoro::Task<bool> ApiResolver::_healthCheck(QString origin) {
    try {
        // Any failure to connect or read is caught, so an unreachable origin is simply unhealthy.
        const HttpResponse response = co_await _httpClient().get(QUrl(origin + "/api.php"));
        co_return response.status == 200;
    } catch (const std::exception&) {
        co_return false;
    }
}
