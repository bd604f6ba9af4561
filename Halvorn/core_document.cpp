#include "core_document.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_nesting.h"
#include "platform/trusted_path.h"

namespace {

using Json = nlohmann::ordered_json;

// Real documents nest six levels deep; this leaves room and keeps every recursion over the value short.
constexpr std::size_t maxDepth = 32;

constexpr std::array<std::string_view, 9> allowedOutboundTypes = {
    "selector", "urltest", "direct", "block", "dns", "vless", "vmess", "shadowsocks", "trojan"};

[[noreturn]] void refuse(const std::string& why) {
    throw CoreDocument::Refused(why);
}

// The "type" of an object in a list; a missing or non-text type is refused, since the core would
// choose a meaning for it that this check did not look at.
std::string typeOf(const Json& item, const std::string& where) {
    if (!item.is_object()) refuse(where + " is not an object");
    auto type = item.find("type");
    if (type == item.end() || !type->is_string()) refuse(where + " has no type");
    return type->get<std::string>();
}

Json* objectAt(Json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return nullptr;
    if (!it->is_object()) refuse(where + " is not an object");
    return &*it;
}

Json* listAt(Json& parent, const char* key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return nullptr;
    if (!it->is_array()) refuse(where + " is not a list");
    return &*it;
}

void refuseKeys(const Json& object, std::initializer_list<const char*> keys, const std::string& where) {
    for (const char* key : keys)
        if (object.contains(key)) refuse(where + "." + key + " names a file");
}

void checkTls(Json& outbound, const std::string& where) {
    Json* tls = objectAt(outbound, "tls", where + ".tls");
    if (!tls) return;
    refuseKeys(*tls, {"certificate_path", "key_path"}, where + ".tls");
    if (Json* ech = objectAt(*tls, "ech", where + ".tls.ech"))
        refuseKeys(*ech, {"config_path", "key_path"}, where + ".tls.ech");
}

void makeOutboundsSafe(Json& document) {
    Json* outbounds = listAt(document, "outbounds", "outbounds");
    if (!outbounds) return;
    for (std::size_t i = 0; i < outbounds->size(); ++i) {
        const std::string where = "outbounds[" + std::to_string(i) + "]";
        Json& outbound = (*outbounds)[i];
        const std::string type = typeOf(outbound, where);
        if (std::find(allowedOutboundTypes.begin(), allowedOutboundTypes.end(), type) ==
            allowedOutboundTypes.end())
            refuse(where + " is of type \"" + type + "\", which the helper does not run");
        refuseKeys(outbound, {"protect_path"}, where);
        checkTls(outbound, where);
    }
}

void makeInboundsSafe(Json& document) {
    Json* inbounds = listAt(document, "inbounds", "inbounds");
    if (!inbounds) return;
    for (std::size_t i = 0; i < inbounds->size(); ++i) {
        const std::string where = "inbounds[" + std::to_string(i) + "]";
        const std::string type = typeOf((*inbounds)[i], where);
        if (type != "tun") refuse(where + " is of type \"" + type + "\", which the helper does not run");
    }
}

// A tag names a file in the rule-set directory, so it may not climb out of it or hide.
bool plainName(const std::string& tag) {
    return !tag.empty() && tag.front() != '.' && tag.size() <= 64 &&
           std::all_of(tag.begin(), tag.end(), [](unsigned char c) {
               return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
           });
}

void makeRouteSafe(Json& document, const CoreDocument::Places& places) {
    Json* route = objectAt(document, "route", "route");
    if (!route) return;
    if (route->contains("geoip") || route->contains("geosite"))
        refuse("route.geoip and route.geosite read and download databases; use rule sets");
    Json* ruleSets = listAt(*route, "rule_set", "route.rule_set");
    if (!ruleSets) return;
    for (std::size_t i = 0; i < ruleSets->size(); ++i) {
        const std::string where = "route.rule_set[" + std::to_string(i) + "]";
        Json& ruleSet = (*ruleSets)[i];
        const std::string type = typeOf(ruleSet, where);
        if (type == "inline") continue;
        if (type != "local") refuse(where + " is of type \"" + type + "\"; only local rule sets are taken");
        auto tag = ruleSet.find("tag");
        if (tag == ruleSet.end() || !tag->is_string() || !plainName(tag->get<std::string>()))
            refuse(where + " has no plain tag");
        auto format = ruleSet.find("format");
        if (format == ruleSet.end() || *format != "binary") refuse(where + " is not in the binary format");
        const std::string path = places.ruleSetDirectory + "/" + tag->get<std::string>() + ".srs";
        if (auto why = untrustedBecause(path, TrustedKind::regularFile))
            refuse("rule set \"" + tag->get<std::string>() + "\" is not installed: " + path + " (" + *why +
                   ")");
        ruleSet["path"] = path;
    }
}

void makeExperimentalSafe(Json& document, const CoreDocument::Places& places) {
    Json* experimental = objectAt(document, "experimental", "experimental");
    if (!experimental) return;
    if (Json* cache = objectAt(*experimental, "cache_file", "experimental.cache_file"))
        (*cache)["path"] = places.stateDirectory + "/cache.db";
    if (Json* clash = objectAt(*experimental, "clash_api", "experimental.clash_api")) {
        for (const char* key :
             {"external_ui", "external_ui_download_url", "external_ui_download_detour", "cache_file"})
            clash->erase(key);
    }
    if (auto debug = experimental->find("debug");
        debug != experimental->end() && !debug->is_null() && !(debug->is_object() && debug->empty()))
        refuse("experimental.debug is not taken");
}

}  // namespace

std::string CoreDocument::makeSafe(const std::string& text, const Places& places) {
    if (!nestingDepthWithin(text, maxDepth)) refuse("the document is nested too deeply");
    Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) refuse("the document is not valid JSON");
    if (!document.is_object()) refuse("the document is not a JSON object");
    try {
        if (Json* log = objectAt(document, "log", "log")) log->erase("output");
        makeInboundsSafe(document);
        makeOutboundsSafe(document);
        makeRouteSafe(document, places);
        makeExperimentalSafe(document, places);
        return document.dump(2);
    } catch (const nlohmann::json::exception& e) {
        refuse(std::string("the document cannot be read: ") + e.what());
    }
}
