/*
 * Chooses an account origin. readEndpointList turns the deciphered list document into candidate
 * URLs in their listed order, and fastestHealthy picks the quickest of the checks that answered.
 */
#include "account/endpoint_choice.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/app_error.h"
#include "core/log_categories.h"

std::optional<QString> fastestHealthy(const std::vector<EndpointCheck>& checks) {
    std::vector<EndpointCheck> healthy;
    // A check without a time got no answer and is left out.
    std::copy_if(checks.begin(), checks.end(), std::back_inserter(healthy),
                 [](const EndpointCheck& check) { return check.elapsedMs.has_value(); });
    if (healthy.empty()) return std::nullopt;
    // stable_sort keeps the list order among ties: with A 80 ms, B 50 ms and C 50 ms, B wins over
    // C.
    std::stable_sort(healthy.begin(), healthy.end(),
                     [](const auto& a, const auto& b) { return *a.elapsedMs < *b.elapsedMs; });
    return healthy.front().origin;
}

QStringList readEndpointList(const QString& text, const QString& url) {
    // Parsed without exceptions, so malformed text gets an error that names the list.
    const auto doc = nlohmann::json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) throw AppError("FormatException: the endpoint list from " + url + " is not JSON");
    // A document without "urls" is read as an empty list, not as an error.
    if (!doc.is_object() || !doc.contains("urls")) return {};

    // A missing or null "v" counts as version 1; any other version only gets a warning and is
    // still read as v1.
    qint64 version = 1;
    if (const auto v = doc.find("v"); v != doc.end() && !v->is_null()) {
        if (!v->is_number_integer()) throw AppError("The endpoint-list version is not an integer");
        version = v->get<qint64>();
    }
    qCDebug(lcAccount).noquote() << QString("[ApiResolver] Config version: %1").arg(version);
    if (version != 1)
        qCWarning(lcAccount).noquote()
            << QString("[ApiResolver] Unknown config version %1, trying v1 format").arg(version);

    const auto& urls = doc.at("urls");
    if (!urls.is_array()) throw AppError("The endpoint-list \"urls\" is not an array");
    QStringList candidates;
    for (const auto& element : urls) {
        // A single entry that is not a string rejects the whole list.
        if (!element.is_string()) throw AppError("An endpoint-list URL is not a string");
        candidates << QString::fromStdString(element.get<std::string>());
    }
    return candidates;
}
