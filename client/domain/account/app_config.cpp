/*
 * Holds the process-wide account origin in a function-local static that stays empty until it is
 * set.
 */
#include "account/app_config.h"

#include <optional>

#include "core/deliverable_settings.h"

namespace {
std::optional<QString>& origin() {
    static std::optional<QString> value;
    return value;
}
}  // namespace

QString AppConfig::apiBaseUrl() {
    // Until setApiBaseUrl runs, every call reads the default origin from the current settings
    // again instead of keeping it.
    return origin().value_or(DeliverableSettings::current().defaultApiOrigin);
}

void AppConfig::setApiBaseUrl(const QString& value) {
    origin() = value;
}

QString AppConfig::whmcsApiUrl() {
    return apiBaseUrl() + "/api.php";
}
