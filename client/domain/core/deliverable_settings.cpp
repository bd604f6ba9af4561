/*
 * Keeps the single process-wide DeliverableSettings and converts the std::string values of the
 * settings-file reader into Qt types; current, load and replace all read or overwrite the same
 * static instance, which starts as the compiled defaults.
 */
#include "core/deliverable_settings.h"

#include "core/app_error.h"
#include "deliverable_settings_file.h"

namespace {

DeliverableSettings fromValues(const DeliverableSettingsValues& v) {
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    QStringList urls;
    for (const auto& u : v.endpointListUrls) urls << q(u);
    return DeliverableSettings{
        q(v.defaultApiOrigin),
        q(v.authcodeKey),
        q(v.pairDecodeKey),
        q(v.endpointListKey),
        urls,
        q(v.maskDomain),
        q(v.remoteResolver),
        q(v.localResolver),
        q(v.delayTestUrl),
        q(v.websiteUrl),
        q(v.websiteLabel),
        q(v.helperTeamId),
        q(v.helperTrustAnchor),
        q(v.helperSocketPath),
        q(v.helperCorePath),
        q(v.helperStateDirectory),
        q(v.privilegedBackend),
    };
}

DeliverableSettings& instance() {
    // Built from the compiled defaults on first use, so a call to current() before load() already
    // sees complete values.
    static DeliverableSettings settings = fromValues(compiledDeliverableSettings());
    return settings;
}

}  // namespace

const DeliverableSettings& DeliverableSettings::current() {
    return instance();
}

void DeliverableSettings::load() {
    // The instance is overwritten only once reading and conversion have both succeeded; on a
    // DeliverableSettingsError the previous values stay and the same text is raised again as
    // AppError.
    try {
        instance() = fromValues(loadDeliverableSettings());
    } catch (const DeliverableSettingsError& e) {
        throw AppError(QString::fromStdString(e.what()));
    }
}

void DeliverableSettings::replace(const DeliverableSettings& settings) {
    instance() = settings;
}
