/*
 * Signs in to the account API and keeps the credentials for the next start, both through the same
 * sealing. The credentials become a compact ASCII JSON object sealed with the deliverable's
 * authcode key, which is then either percent-encoded into the login URL or written to token
 * storage. Login replies and stored text are opened with the same key before they are parsed as
 * JSON.
 */
#include "account/api_client.h"

#include <QCoreApplication>
#include <QUrl>

#include "account/app_config.h"
#include "account/keychain_token_storage.h"
#include "account/whmcs_crypto.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/log_categories.h"
#include "settings/preference_store.h"

namespace {

// {"email":…,"password":…} written compactly with every non-ASCII character as \uXXXX: the sealed text
// is then ASCII, which the cipher can carry for any password, and a JSON reader on the other side sees
// the same characters.
QString credentialsJson(const QString& email, const QString& password) {
    nlohmann::ordered_json doc;
    doc["email"] = email.toStdString();
    doc["password"] = password.toStdString();
    return QString::fromStdString(doc.dump(-1, ' ', /*ensure_ascii=*/true));
}

QString seal(const QString& text) {
    return WhmcsCrypto::ucAuthcode(text, "ENCODE", DeliverableSettings::current().authcodeKey);
}

}  // namespace

ApiClient::ApiClient(PreferenceStore& prefs, HttpLimits limits)
    : httpClient_(limits),
      tokenStorage_(std::make_unique<KeychainTokenStorage>(prefs, QCoreApplication::applicationName())) {}

QCoro::Task<nlohmann::ordered_json> ApiClient::whmcsLogin(QString email, QString password) {
    const QString sealed = seal(credentialsJson(email, password));
    qCInfo(lcAccount).noquote() << "[API] WHMCS login: " + AppConfig::whmcsApiUrl();

    // Percent-encoded as a URI component: everything but letters, digits and -_.!~*'() becomes %XX.
    const QByteArray data = QUrl::toPercentEncoding(sealed, "!*'()");
    // The query is already percent-encoded, so the URL is assembled from encoded bytes instead of
    // being encoded a second time.
    const QUrl url = QUrl::fromEncoded(AppConfig::whmcsApiUrl().toUtf8() + "?data=" + data, QUrl::StrictMode);
    const QByteArray body = co_await httpClient_.getBody(url);
    if (body.isEmpty()) throw AppError("Empty response from WHMCS API");

    const DeliverableSettings& settings = DeliverableSettings::current();
    // The reply is opened in two layers, first with the pair-decode key and then with the authcode
    // key; an empty result at the end is the only failure sign checked.
    const QString opened = WhmcsCrypto::ucAuthcode(
        WhmcsCrypto::licenseDecodePart(QString::fromUtf8(body), settings.pairDecodeKey), "DECODE",
        settings.authcodeKey);
    if (opened.isEmpty()) throw AppError("Failed to decrypt WHMCS response");

    qCDebug(lcAccount).noquote() << "[API] WHMCS response decrypted OK";
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so ends in the AppError below.
    auto response = nlohmann::ordered_json::parse(opened.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!response.is_object()) throw AppError("WHMCS response is not a JSON object");
    co_return response;
}

QCoro::Task<void> ApiClient::saveCredentials(QString email, QString password) {
    const QString sealed = seal(credentialsJson(email, password));
    co_await tokenStorage_->write(sealed);
}

QCoro::Task<std::optional<Credentials>> ApiClient::loadCredentials() {
    // Everything, including a failing storage read, ends in null instead of reaching the caller.
    try {
        const std::optional<QString> stored = co_await tokenStorage_->read();
        if (!stored || stored->isEmpty()) co_return std::nullopt;
        const QString opened =
            WhmcsCrypto::ucAuthcode(*stored, "DECODE", DeliverableSettings::current().authcodeKey);
        // An empty opening is treated as unusable stored text.
        if (opened.isEmpty()) co_return std::nullopt;
        const auto doc =
            nlohmann::ordered_json::parse(opened.toStdString(), nullptr, /*allow_exceptions=*/false);
        if (!doc.is_object()) co_return std::nullopt;
        const auto email = doc.find("email");
        const auto password = doc.find("password");
        // Both keys must be present and hold strings; anything else counts as damaged storage.
        if (email == doc.end() || password == doc.end() || !email->is_string() || !password->is_string())
            co_return std::nullopt;
        co_return Credentials{QString::fromStdString(email->get<std::string>()),
                              QString::fromStdString(password->get<std::string>())};
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> ApiClient::clearAuth() {
    co_await tokenStorage_->remove();
}
