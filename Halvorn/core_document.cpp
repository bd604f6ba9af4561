/*
 * Turns a client's configuration text into the text the core is started with, or throws Refused
 * saying why. The text is first bounded in nesting depth, then parsed with a callback that refuses
 * repeated or fold-equal keys, then walked by a tree of Check callbacks built from Field lists.
 * Each check refuses with a dotted path such as "the document.dns.servers[0].tag". Checks get the
 * value mutably, so the rule-set and cache checks replace paths after validating. Those two checks
 * hold Places by reference, so it must outlive the walk, as it does inside accepted.
 */
#include "core_document.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_nesting.h"
#include "platform/trusted_path.h"

namespace {

using Json = nlohmann::ordered_json;

// The client's documents nest six levels deep; this leaves room and keeps every recursion short.
constexpr std::size_t maxDepth = 32;
// Longest text value taken: hosts, passwords, keys and header values are far shorter.
constexpr std::size_t maxTextLength = 4096;

// Marked noreturn, so a check can call this in place of a return and the compiler needs no value
// after it.
[[noreturn]] void refuse(const std::string& why) {
    throw CoreDocument::Refused(why);
}

// A key as a JSON string, so that a message naming it shows its control characters escaped.
std::string jsonText(const std::string& key) {
    // Serialising as a one-string JSON value quotes the key and escapes its control characters, so
    // a key holding a newline cannot break the message or the log line it ends up in.
    return Json(key).dump();
}

// --- Values ------------------------------------------------------------------------------------------------

using Check = std::function<void(Json& value, const std::string& where)>;

// One allowed key of an object: whether it must be present, and the check its value must pass.
struct Field {
    std::string_view key;
    bool required;
    Check check;
};

// Each factory below returns a Check closure, so a schema is written as nested calls and built
// once per use.
Check boolean() {
    return [](Json& value, const std::string& where) {
        if (!value.is_boolean()) refuse(where + " is not true or false");
    };
}

Check integer(std::int64_t least, std::int64_t most) {
    return [least, most](Json& value, const std::string& where) {
        // Both bounds are inclusive: integer(1, 65535) takes 1 and 65535 and refuses 0, 65536, 1.0
        // and "80".
        if (!value.is_number_integer() || value.get<std::int64_t>() < least ||
            value.get<std::int64_t>() > most)
            refuse(where + " is not a whole number from " + std::to_string(least) + " to " +
                   std::to_string(most));
    };
}

// Measures bytes, not characters, and refuses only C0 controls and DEL, so UTF-8 text of up to
// 4096 bytes passes.
bool plainText(std::string_view text) {
    return text.size() <= maxTextLength &&
           std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Text without control characters, and not empty unless `mayBeEmpty`.
Check text(bool mayBeEmpty = true) {
    return [mayBeEmpty](Json& value, const std::string& where) {
        if (!value.is_string() || !plainText(value.get_ref<const std::string&>()))
            refuse(where + " is not a plain text");
        // The type is checked first, so get_ref here always meets a string.
        if (!mayBeEmpty && value.get_ref<const std::string&>().empty()) refuse(where + " is empty");
    };
}

Check textOrNull() {
    // A null passes untouched; any other value must be plain text, possibly empty.
    return [plain = text()](Json& value, const std::string& where) {
        if (!value.is_null()) plain(value, where);
    };
}

Check oneOf(std::vector<std::string_view> allowed) {
    return [allowed = std::move(allowed)](Json& value, const std::string& where) {
        // A value that is not a string fails the same way as an unlisted string, with one message
        // naming every allowed value.
        if (value.is_string() &&
            std::find(allowed.begin(), allowed.end(), value.get_ref<const std::string&>()) != allowed.end())
            return;
        std::string names;
        // For {"A", "AAAA"} this builds "A", "AAAA" with each name quoted, the first without a
        // leading comma.
        for (const auto name : allowed) names += (names.empty() ? "\"" : ", \"") + std::string(name) + "\"";
        refuse(where + " is not one of " + names);
    };
}

// Takes a plain function pointer plus a description, so each text form above becomes a Check with
// a readable refusal.
Check textWhere(bool (*accepts)(std::string_view), const char* what) {
    return [accepts, what](Json& value, const std::string& where) {
        if (!value.is_string() || !accepts(value.get_ref<const std::string&>()))
            refuse(where + " is not " + what);
    };
}

Check listOf(Check item, std::size_t least = 0) {
    return [item = std::move(item), least](Json& value, const std::string& where) {
        if (!value.is_array()) refuse(where + " is not a list");
        // With least 1 an empty list is refused; with the default 0 it is accepted.
        if (value.size() < least) refuse(where + " has fewer than " + std::to_string(least) + " items");
        // The index goes into the path, so a bad third item is reported as where[2].
        for (std::size_t i = 0; i < value.size(); ++i) item(value[i], where + "[" + std::to_string(i) + "]");
    };
}

// Unknown keys are refused before any value is checked, so a document with both a stray key and a
// bad value always names the stray key.
void checkFields(Json& object, const std::string& where, const std::vector<Field>& fields) {
    if (!object.is_object()) refuse(where + " is not an object");
    // Keys must match a listed key byte for byte; case and fold variants were already refused as
    // twins at parse time or fail here as unknown.
    for (const auto& member : object.items()) {
        const std::string& key = member.key();
        if (std::none_of(fields.begin(), fields.end(), [&key](const Field& f) { return f.key == key; }))
            refuse("unknown key " + jsonText(key) + " in " + where);
    }
    // Fields are checked in list order, not document order, so the first refusal follows the
    // schema's order.
    for (const auto& field : fields) {
        const auto found = object.find(std::string(field.key));
        if (found == object.end()) {
            if (field.required) refuse(where + " has no \"" + std::string(field.key) + "\"");
            continue;
        }
        // A present but optional field is checked just like a required one.
        field.check(*found, where + "." + std::string(field.key));
    }
}

Check object(std::vector<Field> fields) {
    return [fields = std::move(fields)](Json& value, const std::string& where) {
        checkFields(value, where, fields);
    };
}

// --- Texts of a known form ---------------------------------------------------------------------------------

std::optional<int> decimal(std::string_view text) {
    int value = 0;
    // from_chars fails on out-of-range input, so "99999999999" gives nullopt rather than a wrapped
    // number.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters are refused: "80x" stops at x and fails, and so does an empty string.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || text.front() == '+')
        return std::nullopt;
    return value;
}

// Which family `text` is an address of (AF_INET, AF_INET6), or 0.
int addressFamily(std::string_view text) {
    // Copied into a std::string because inet_pton needs a NUL-terminated string, which a
    // string_view need not be.
    const std::string address(text);
    // Sixteen bytes hold an IPv6 address, the larger of the two families; the bytes themselves are
    // not used.
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) return AF_INET;
    if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1) return AF_INET6;
    return 0;
}

// An address with a prefix length, or (when `bareAllowed`) without.
bool prefixOf(std::string_view text, int family, bool bareAllowed) {
    const auto slash = text.find('/');
    // With no slash, the bare address counts only where bareAllowed holds, as in route rules'
    // ip_cidr.
    if (slash == std::string_view::npos) return bareAllowed && addressFamily(text) == family;
    const auto bits = decimal(text.substr(slash + 1));
    return addressFamily(text.substr(0, slash)) == family && bits && *bits >= 0 &&
           *bits <= (family == AF_INET ? 32 : 128);
}

bool ipv4Prefix(std::string_view text) {
    return prefixOf(text, AF_INET, false);
}

bool ipv6Prefix(std::string_view text) {
    return prefixOf(text, AF_INET6, false);
}

bool addressOrPrefix(std::string_view text) {
    return prefixOf(text, AF_INET, true) || prefixOf(text, AF_INET6, true);
}

// "127.x.x.x:port" or "[::1]:port": the controller must not be reachable from another machine.
bool loopbackListener(std::string_view text) {
    // The last colon is taken because an IPv6 host also holds colons: "[::1]:9090" splits into
    // "[::1]" and "9090".
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    const auto port = decimal(text.substr(colon + 1));
    if (!port || *port < 1 || *port > 65535) return false;
    const std::string_view host = text.substr(0, colon);
    // Only the bracketed loopback form is taken for IPv6; another bracketed address fails the IPv4
    // test below.
    if (host == "[::1]") return true;
    return addressFamily(host) == AF_INET && host.substr(0, 4) == "127.";
}

// The resolver addresses the client writes: the fake-IP server, or a server reached over the network.
bool resolverAddress(std::string_view text) {
    // Exact match only: "fakeip2" or "FakeIP" falls through to the scheme checks and fails.
    if (text == "fakeip") return true;
    for (const std::string_view scheme : {"udp://", "tcp://", "tls://", "https://", "quic://", "h3://"})
        if (text.substr(0, scheme.size()) == scheme) return text.size() > scheme.size() && plainText(text);
    return false;
}

// A header name as HTTP defines a token.
bool headerName(std::string_view text) {
    // Names are limited to 256 bytes of letters, digits and the listed punctuation, so spaces,
    // colons and non-ASCII bytes are refused.
    return !text.empty() && text.size() <= 256 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 ||
               std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    });
}

bool nodeTag(std::string_view tag) {
    // The number is parsed only after the literal "node-" prefix; shorter tags get nullopt.
    const auto index = tag.substr(0, 5) == "node-" ? decimal(tag.substr(5)) : std::nullopt;
    // The round trip refuses leading zeros: "node-3" passes, "node-03" parses to 3 but prints as
    // "3" and fails, and "node--1" fails the sign test.
    return index && *index >= 0 && std::to_string(*index) == tag.substr(5);
}

// --- The document ------------------------------------------------------------------------------------------

const std::vector<std::string_view> routingModes{"smart", "global"};
const std::vector<std::string_view> ruleSetTags{"geoip-cn", "geosite-cn"};
const std::vector<std::string_view> dnsServerTags{"remote-dns", "local-dns", "fakeip-dns"};
// What rules, the resolvers and the route's end may send traffic to: never a node by itself.
const std::vector<std::string_view> routedTags{"proxy", "direct", "block", "dns-out"};

Check hostName() {
    return text(/*mayBeEmpty=*/false);
}

Check port() {
    return integer(1, 65535);
}

Check tls() {
    return object(
        {{"enabled", true, boolean()},
         {"server_name", false, hostName()},
         {"utls", false, object({{"enabled", true, boolean()}, {"fingerprint", true, oneOf({"chrome"})}})},
         {"reality", false,
          object({{"enabled", true, boolean()}, {"public_key", true, text()}, {"short_id", true, text()}})}});
}

Check headers() {
    return [](Json& value, const std::string& where) {
        if (!value.is_object()) refuse(where + " is not an object");
        for (auto& [name, content] : value.items()) {
            if (!headerName(name)) refuse(where + " has a header name that is not a token");
            text()(content, where + "." + name);
        }
    };
}

// What every proxy outbound starts with; `tag` is "proxy" in the one-server form, else "node-N".
std::vector<Field> proxyHead(std::vector<Field> rest) {
    // Every proxy type begins with these four required fields; the type-specific ones follow.
    std::vector<Field> fields{{"type", true, text()},
                              {"tag", true, text()},
                              {"server", true, hostName()},
                              {"server_port", true, port()}};
    // The rest is moved in after the head, so a type's own fields are checked after server and
    // port.
    fields.insert(fields.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return fields;
}

const std::unordered_map<std::string_view, std::vector<Field>>& outboundFields() {
    // A function-local static, so the map is built once on first use; it is looked up by the
    // outbound's type string.
    static const std::unordered_map<std::string_view, std::vector<Field>> fields{
        {"selector",
         {{"type", true, text()},
          {"tag", true, oneOf({"proxy"})},
          {"outbounds", true, listOf(textWhere(nodeTag, "a node's tag"), 1)},
          {"default", true, textWhere(nodeTag, "a node's tag")},
          {"interrupt_exist_connections", false, boolean()}}},
        {"vless", proxyHead({{"uuid", true, textOrNull()},
                             {"packet_encoding", true, oneOf({"xudp"})},
                             {"flow", false, text()},
                             {"tls", true, tls()}})},
        {"vmess",
         proxyHead(
             {{"uuid", true, textOrNull()},
              {"security", true, oneOf({"auto"})},
              {"alter_id", true, integer(0, 65535)},
              {"transport", false,
               object({{"type", true, oneOf({"ws"})}, {"path", true, text()}, {"headers", true, headers()}})},
              {"tls", false, tls()}})},
        {"shadowsocks", proxyHead({{"method", true, text()}, {"password", true, text()}})},
        {"trojan", proxyHead({{"password", true, text()}, {"tls", true, tls()}})},
        {"direct", {{"type", true, text()}, {"tag", true, oneOf({"direct"})}}},
        {"block", {{"type", true, text()}, {"tag", true, oneOf({"block"})}}},
        {"dns", {{"type", true, text()}, {"tag", true, oneOf({"dns-out"})}}},
    };
    return fields;
}

// Each outbound by the fields of its type; tags once each, the selector's members among them, and the
// four tags that rules send traffic to all present.
void checkOutbounds(Json& outbounds, const std::string& where) {
    if (!outbounds.is_array()) refuse(where + " is not a list");
    std::set<std::string> tags;
    std::vector<std::string> members;
    for (std::size_t i = 0; i < outbounds.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        Json& outbound = outbounds[i];
        // The type must be read before checkFields, because it selects which field list applies.
        if (!outbound.is_object() || !outbound.contains("type") || !outbound["type"].is_string())
            refuse(at + " has no type");
        const std::string& type = outbound["type"].get_ref<const std::string&>();
        // An unlisted type, for example one that would read files or open listeners, is refused
        // here by name.
        const auto fields = outboundFields().find(type);
        if (fields == outboundFields().end())
            refuse(at + " is of type \"" + type + "\", which the helper does not run");
        // After this the tag is known to exist and to be a string, so the reads below cannot
        // throw.
        checkFields(outbound, at, fields->second);
        // A reference into the document, valid while the object is not changed in this iteration.
        const std::string& tag = outbound["tag"].get_ref<const std::string&>();
        const bool proxyType = type != "selector" && type != "direct" && type != "block" && type != "dns";
        // Proxy types accept any text as tag in their field list, so this narrows it to "proxy" or
        // node-N.
        if (proxyType && tag != "proxy" && !nodeTag(tag))
            refuse(at + ".tag is not \"proxy\" or a node's tag");
        // Duplicate tags are refused across all types, e.g. two outbounds both tagged "proxy".
        if (!tags.insert(tag).second) refuse(at + ".tag \"" + tag + "\" is used twice");
        // Selector members are only collected here and checked after the loop, since a node may be
        // listed after the selector that names it.
        if (type == "selector") {
            for (const auto& member : outbound["outbounds"]) members.push_back(member.get<std::string>());
            members.push_back(outbound["default"].get<std::string>());
        }
    }
    // Both the listed members and the default must be tags of outbounds in this same list.
    for (const auto& member : members)
        if (!tags.count(member)) refuse("the selector names \"" + member + "\", which is no outbound");
    // All four routed tags must exist, so every rule or final that names one finds an outbound.
    for (const auto tag : routedTags)
        if (!tags.count(std::string(tag))) refuse(where + " has no outbound \"" + std::string(tag) + "\"");
}

Check dns() {
    return object({{"servers", true,
                    listOf(object({{"tag", true, oneOf(dnsServerTags)},
                                   {"address", true, textWhere(resolverAddress, "a resolver address")},
                                   {"detour", false, oneOf({"proxy", "direct"})}}))},
                   {"rules", true,
                    listOf(object({{"domain", false, listOf(hostName())},
                                   {"domain_suffix", false, listOf(hostName())},
                                   {"clash_mode", false, oneOf(routingModes)},
                                   {"query_type", false, listOf(oneOf({"A", "AAAA"}))},
                                   {"rule_set", false, listOf(oneOf(ruleSetTags))},
                                   {"server", true, oneOf(dnsServerTags)}}))},
                   {"fakeip", false,
                    object({{"enabled", true, boolean()},
                            {"inet4_range", true, textWhere(ipv4Prefix, "an IPv4 prefix")}})},
                   {"strategy", false, oneOf({"ipv4_only", "ipv6_only", "prefer_ipv4", "prefer_ipv6"})},
                   {"independent_cache", false, boolean()},
                   {"final", true, oneOf(dnsServerTags)}});
}

Check tunInbound() {
    return object({{"type", true, oneOf({"tun"})},
                   {"tag", true, oneOf({"tun-in"})},
                   {"inet4_address", true, textWhere(ipv4Prefix, "an IPv4 prefix")},
                   {"inet6_address", false, textWhere(ipv6Prefix, "an IPv6 prefix")},
                   {"mtu", true, integer(1280, 65535)},
                   {"auto_route", true, boolean()},
                   {"strict_route", true, boolean()},
                   {"stack", true, oneOf({"gvisor", "system", "mixed"})},
                   {"sniff", true, boolean()},
                   {"sniff_override_destination", true, boolean()}});
}

// The rule sets are the helper's own files; whatever path the client gave is replaced.
Check ruleSets(const CoreDocument::Places& places) {
    const Check fields = object({{"tag", true, oneOf(ruleSetTags)},
                                 {"type", true, oneOf({"local"})},
                                 {"format", true, oneOf({"binary"})},
                                 {"path", false, text()}});
    // The item check validates the shape first, so the tag read below is always one of the two
    // known tags.
    return listOf([fields, &places](Json& ruleSet, const std::string& where) {
        fields(ruleSet, where);
        const std::string tag = ruleSet["tag"].get<std::string>();
        // For tag "geoip-cn" this gives <ruleSetDirectory>/geoip-cn.srs; the client's path, if
        // any, takes no part.
        const std::string path = places.ruleSetDirectory + "/" + tag + ".srs";
        // A missing or untrusted file refuses the whole document, with the reason that
        // untrustedBecause gave.
        if (auto why = untrustedBecause(path, TrustedKind::regularFile))
            refuse("rule set \"" + tag + "\" is not installed: " + path + " (" + *why + ")");
        // Written after the check so the core reads only the helper's own file.
        ruleSet["path"] = path;
    });
}

Check route(const CoreDocument::Places& places) {
    return object(
        {{"auto_detect_interface", true, boolean()},
         {"rules", true,
          listOf(object({{"protocol", false, oneOf({"dns"})},
                         {"port", false, listOf(port())},
                         {"ip_cidr", false, listOf(textWhere(addressOrPrefix, "an address or prefix"))},
                         {"domain", false, listOf(hostName())},
                         {"ip_is_private", false, boolean()},
                         {"clash_mode", false, oneOf(routingModes)},
                         {"rule_set", false, listOf(oneOf(ruleSetTags))},
                         {"outbound", true, oneOf(routedTags)}}))},
         {"final", true, oneOf(routedTags)},
         {"rule_set", true, ruleSets(places)}});
}

Check experimental(const CoreDocument::Places& places) {
    const Check cacheFile = object({{"enabled", true, boolean()}});
    return object(
        {{"cache_file", true,
          [cacheFile, &places](Json& cache, const std::string& where) {
              cacheFile(cache, where);
              // The client cannot give path at all, since it is not listed; the cache always goes
              // into the state directory.
              cache["path"] = places.stateDirectory + "/cache.db";
          }},
         {"clash_api", true,
          object({{"external_controller", true, textWhere(loopbackListener, "a loopback address and port")},
                  {"default_mode", true, oneOf(routingModes)},
                  {"secret", false, text()}})}});
}

void checkDocument(Json& document, const CoreDocument::Places& places) {
    checkFields(
        document, "the document",
        {{"log", true,
          object({{"level", true, oneOf({"trace", "debug", "info", "warn", "error", "fatal", "panic"})},
                  {"timestamp", false, boolean()}})},
         {"dns", true, dns()},
         {"inbounds", true,
          [](Json& inbounds, const std::string& where) {
              // The generic list check makes sure there is at least one tun inbound, and this line
              // then caps the count at exactly one.
              listOf(tunInbound(), 1)(inbounds, where);
              if (inbounds.size() != 1) refuse(where + " holds more than the one tun inbound");
          }},
         {"outbounds", true, checkOutbounds},
         {"route", true, route(places)},
         {"experimental", true, experimental(places)}});
}

// --- Keys the core takes for one
// -----------------------------------------------------------------------------

// A key as the core compares it when no key matches exactly. The allow-list holds only ASCII keys, and
// the only characters that fold to an ASCII letter without being one are the long s and the Kelvin sign;
// other characters are kept, since no key they are in is accepted anyway.
std::string folded(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    // The index advances by the width of what was matched: two bytes for the long s, three for the
    // Kelvin sign, one otherwise.
    for (std::size_t i = 0; i < key.size();) {
        if (key.substr(i, 2) == "\xC5\xBF") {
            out += 's';
            i += 2;
        } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
            out += 'k';
            i += 3;
        } else {
            // Bytes at or above 0x80 pass through tolower unchanged in the default C locale, so
            // other multibyte characters are kept as they are.
            out += char(std::tolower(static_cast<unsigned char>(key[i])));
            ++i;
        }
    }
    return out;
}

// Parses `text`, refusing an object that holds the same key twice, or two keys that fold to one: the
// core would read one of them, this check the other.
Json parseWithoutTwins(const std::string& text) {
    std::vector<std::unordered_map<std::string, std::string>> open;
    std::optional<std::string> twins;
    // Keeps one map per open object, so keys are compared only against siblings in the same
    // object, not across nesting levels.
    const auto watch = [&open, &twins](int, Json::parse_event_t event, Json& parsed) {
        // An object's start pushes a fresh map and its end pops it, so open.back() always belongs
        // to the innermost object.
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == Json::parse_event_t::key && !open.empty() && !twins) {
            const std::string& key = parsed.get_ref<const std::string&>();
            // Keyed by folded form, holding the first spelling: "Outbounds" after "outbounds"
            // finds the existing entry and both spellings are reported.
            const auto [seen, added] = open.back().emplace(folded(key), key);
            if (!added)
                twins =
                    "the keys " + jsonText(seen->second) + " and " + jsonText(key) + " name the same field";
        }
        // Returning true keeps every value, so the parsed tree is complete; a twin is reported
        // after parsing ends.
        return true;
    };
    // With exceptions off, malformed text comes back as a discarded value instead of throwing.
    Json document = Json::parse(text, watch, /*allow_exceptions=*/false);
    if (document.is_discarded()) refuse("the document is not valid JSON");
    if (twins) refuse(*twins);
    return document;
}

}  // namespace

std::string CoreDocument::accepted(const std::string& text, const Places& places) {
    // Depth is bounded before parsing, so neither the parser nor the recursive checks go deeper
    // than maxDepth.
    if (!nestingDepthWithin(text, maxDepth)) refuse("the document is nested too deeply");
    Json document = parseWithoutTwins(text);
    if (!document.is_object()) refuse("the document is not a JSON object");
    // A library exception thrown while checking, such as reading a value as the wrong type, is
    // turned into a Refused below.
    try {
        checkDocument(document, places);
        // ordered_json keeps the client's key order; the result is indented by two spaces and
        // carries the replaced paths.
        return document.dump(2);
    } catch (const nlohmann::json::exception& e) {
        // refuse never returns, so this function needs no return statement after the catch.
        refuse(std::string("the document cannot be read: ") + e.what());
    }
}
