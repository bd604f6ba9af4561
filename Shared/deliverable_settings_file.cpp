/*
 * Builds the deliverable's settings, either as compiled-in defaults or as those defaults overlaid
 * with a JSON file. The file is read whole and parsed without exceptions, and each known string
 * key replaces its default. The two-URL list is checked separately, any unknown key is rejected,
 * and two merged values are validated at the end. Every problem becomes a DeliverableSettingsError
 * that names the file.
 */
#include "deliverable_settings_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "deliverable_defaults.h"

namespace {

using Json = nlohmann::json;

// Declared noreturn so callers can use it like a throw statement, with no value needed after the
// call.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw DeliverableSettingsError("settings file " + path + ": " + what);
}

void readString(const Json& doc, const std::string& path, const char* key, std::string& into) {
    auto it = doc.find(key);
    // An absent key leaves the value already in `into`; a present key of any other type, null
    // included, fails.
    if (it == doc.end()) return;
    if (!it->is_string()) fail(path, std::string("\"") + key + "\" must be a string");
    into = it->get<std::string>();
}

}  // namespace

DeliverableSettingsValues compiledDeliverableSettings() {
    namespace d = deliverable_defaults;
    // Aggregate initialisation is positional, so this order must follow the struct's field order;
    // the two list URLs become the two-element vector.
    return DeliverableSettingsValues{
        d::defaultApiOrigin,
        d::authcodeKey,
        d::pairDecodeKey,
        d::endpointListKey,
        {d::endpointListUrl1, d::endpointListUrl2},
        d::maskDomain,
        d::remoteResolver,
        d::localResolver,
        d::delayTestUrl,
        d::websiteUrl,
        d::websiteLabel,
        d::helperTeamId,
        d::helperTrustAnchor,
        d::helperSocketPath,
        d::helperCorePath,
        d::helperStateDirectory,
        d::helperNetworkGroup,
        d::privilegedBackend,
    };
}

DeliverableSettingsValues readDeliverableSettingsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "cannot be read");
    std::stringstream text;
    text << in.rdbuf();

    // Parsing without exceptions yields a discarded value on bad input, so a syntax error is
    // reported as a settings error rather than as a library exception.
    Json doc = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) fail(path, "is not valid JSON");
    if (!doc.is_object()) fail(path, "must hold a JSON object");

    // Starting from the defaults is what lets the file give only the keys it changes.
    DeliverableSettingsValues v = compiledDeliverableSettings();
    // This table drives both the copying and the unknown-key check below, so a new string setting
    // needs an entry here or the file rejects its key.
    const std::pair<const char*, std::string*> strings[] = {
        {"defaultApiOrigin", &v.defaultApiOrigin},
        {"authcodeKey", &v.authcodeKey},
        {"pairDecodeKey", &v.pairDecodeKey},
        {"endpointListKey", &v.endpointListKey},
        {"maskDomain", &v.maskDomain},
        {"remoteResolver", &v.remoteResolver},
        {"localResolver", &v.localResolver},
        {"delayTestUrl", &v.delayTestUrl},
        {"websiteUrl", &v.websiteUrl},
        {"websiteLabel", &v.websiteLabel},
        {"helperTeamId", &v.helperTeamId},
        {"helperTrustAnchor", &v.helperTrustAnchor},
        {"helperSocketPath", &v.helperSocketPath},
        {"helperCorePath", &v.helperCorePath},
        {"helperStateDirectory", &v.helperStateDirectory},
        {"helperNetworkGroup", &v.helperNetworkGroup},
        {"privilegedBackend", &v.privilegedBackend},
    };
    for (const auto& [key, field] : strings) readString(doc, path, key, *field);

    if (auto it = doc.find("endpointListUrls"); it != doc.end()) {
        // Exactly two strings are required: a one- or three-element array fails, as does a
        // non-string element.
        if (!it->is_array() || it->size() != 2 || !(*it)[0].is_string() || !(*it)[1].is_string())
            fail(path, "\"endpointListUrls\" must be an array of two strings");
        v.endpointListUrls = {(*it)[0].get<std::string>(), (*it)[1].get<std::string>()};
    }
    // This check runs after the type checks, so a file with a wrong-typed known key reports the
    // type problem first.
    for (const auto& [key, value] : doc.items()) {
        bool known = key == "endpointListUrls";
        for (const auto& s : strings) known = known || key == s.first;
        if (!known) fail(path, "unknown key \"" + key + "\"");
    }
    // The core silently swaps any other address for a built-in host, which a test or an installation
    // that set its own page would never learn of.
    if (v.delayTestUrl.rfind("https://", 0) != 0) fail(path, "\"delayTestUrl\" must be an https:// URL");
    // Also checked after merging, so it catches a bad value from either the file or the defaults.
    if (v.privilegedBackend != "local" && v.privilegedBackend != "helper")
        fail(path, "\"privilegedBackend\" must be \"local\" or \"helper\"");
    return v;
}

DeliverableSettingsValues loadDeliverableSettings() {
    const char* path = std::getenv("TUNVEXA_SETTINGS_FILE");
    // The file is opened only when overrides are compiled in and the variable is set and
    // non-empty; otherwise the defaults come back with no error possible.
    if (!deliverable_defaults::allowSettingsOverride || path == nullptr || *path == '\0')
        return compiledDeliverableSettings();
    return readDeliverableSettingsFile(path);
}
