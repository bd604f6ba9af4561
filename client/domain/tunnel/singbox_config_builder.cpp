#include "tunnel/singbox_config_builder.h"

#include <QHostAddress>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "account/app_config.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "core/log_categories.h"
#include "nodes/outbound_check.h"

namespace {

using Json = SingboxConfigBuilder::Json;

// Almost every text here is ASCII; converting it directly saves the intermediate UTF-8 buffer.
std::string str(const QString& text) {
    std::string out(text.size(), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) return text.toStdString();
        out[i] = char(c);
    }
    return out;
}

Json stringList(const QStringList& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(str(item));
    return list;
}

// A missing value is written as JSON null; the tunnel core reads that as unset.
Json asIs(const std::optional<QString>& value) {
    return value ? Json(str(*value)) : Json(nullptr);
}

bool nonEmpty(const std::optional<QString>& value) {
    return value && !value->isEmpty();
}

// The settings hold the resolvers as bare IPv4 addresses; a value that already names its scheme is
// taken whole, so a full resolver address also works as a setting.
QString resolverAddress(const QString& setting, const QString& scheme, const QString& path) {
    if (setting.contains("://")) return setting;
    return scheme + setting + path;
}

// Host of the account API origin: the client's own requests to it must never depend on the tunnel.
QString apiHost() {
    return QUrl(AppConfig::apiBaseUrl()).host(QUrl::EncodeUnicode);
}

// ordered_json keeps an object's members in a vector whose growth copies every member already there (the
// keys are const, so nothing moves); objects get their room up front so large members are never copied.
Json objectWithRoom(size_t members) {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(members);
    return object;
}

bool isDigitOrDot(QChar c) {
    return (c >= u'0' && c <= u'9') || c == u'.';
}

bool isHexDigitOrColon(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F') || c == u':';
}

// Four decimal numbers up to 255 without leading zeros, as the tunnel core reads an IPv4 address; the
// text holds only digits and dots.
bool isIpv4Literal(QStringView text) {
    int parts = 0;
    for (const auto part : text.tokenize(u'.')) {
        if (++parts > 4 || part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return false;
        int value = 0;
        for (const QChar digit : part) value = value * 10 + (digit.unicode() - u'0');
        if (value > 255) return false;
    }
    return parts == 4;
}

bool isIpv6Literal(const QString& text) {
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Bytes written as they are: printable ASCII but the two reserved characters. One look-up per byte
// decides the common case; escapes and non-ASCII runs are the exception.
constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

bool isPlain(char c) {
    return kPlainByte[static_cast<unsigned char>(c)];
}

bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

void appendEscape(char c, QString& out) {
    switch (c) {
        case '"':
            out += u"\\\"";
            return;
        case '\\':
            out += u"\\\\";
            return;
        case '\b':
            out += u"\\b";
            return;
        case '\f':
            out += u"\\f";
            return;
        case '\n':
            out += u"\\n";
            return;
        case '\r':
            out += u"\\r";
            return;
        case '\t':
            out += u"\\t";
            return;
        default: {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += QLatin1StringView(escaped);
        }
    }
}

// JSON string escaping as Json::dump() does it: the two reserved characters and the control characters,
// UTF-8 left as it is (decoded into the text). Runs of plain bytes are copied whole; a run of non-ASCII
// bytes holds whole sequences only, since no byte of a multi-byte sequence is ASCII.
void appendQuoted(std::string_view text, QString& out) {
    out += u'"';
    auto at = text.begin();
    while (at != text.end()) {
        const auto plainEnd = std::find_if_not(at, text.end(), isPlain);
        out.append(QLatin1StringView(&*at, plainEnd - at));
        at = plainEnd;
        if (at == text.end()) break;
        if (isAscii(*at)) {
            appendEscape(*at++, out);
            continue;
        }
        const auto wideEnd = std::find_if(at, text.end(), isAscii);
        out.append(QString::fromUtf8(&*at, wideEnd - at));
        at = wideEnd;
    }
    out += u'"';
}

// The compact text Json::dump() gives, written in runs straight into the text the tunnel core gets: the
// selector form of a long node list is a few hundred kilobytes, the general serializer goes through it a
// character at a time, and a UTF-8 copy converted at the end costs a second buffer of that size.
void appendCompact(const Json& value, QString& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += u'{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                if (!std::exchange(first, false)) out += u',';
                appendQuoted(key, out);
                out += u':';
                appendCompact(member, out);
            }
            out += u'}';
            return;
        }
        case Json::value_t::array: {
            out += u'[';
            bool first = true;
            for (const auto& item : value.get_ref<const Json::array_t&>()) {
                if (!std::exchange(first, false)) out += u',';
                appendCompact(item, out);
            }
            out += u']';
            return;
        }
        case Json::value_t::string:
            appendQuoted(value.get_ref<const std::string&>(), out);
            return;
        case Json::value_t::number_integer:
            out += QLatin1StringView(std::to_string(value.get<std::int64_t>()));
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? u"true" : u"false";
            return;
        case Json::value_t::null:
            out += u"null";
            return;
        default:
            out += QString::fromUtf8(value.dump());
    }
}

QString compactText(const Json& document) {
    QString out;
    out.reserve(16384);
    appendCompact(document, out);
    return out;
}

Json commonHead(const char* type, const ServerNode& node, const QString& tag) {
    Json outbound = objectWithRoom(9);
    outbound["type"] = type;
    outbound["tag"] = str(tag);
    outbound["server"] = str(node.host);
    outbound["server_port"] = node.port;
    return outbound;
}

Json tlsWithServerName(const std::optional<QString>& sni) {
    Json tls = objectWithRoom(4);
    tls["enabled"] = true;
    if (nonEmpty(sni)) tls["server_name"] = str(*sni);
    return tls;
}

}  // namespace

QString SingboxConfigBuilder::build(const ServerNode& node, bool smartMode, const QString& ruleSetDir) {
    return compactText(buildJson(node, smartMode, ruleSetDir));
}

SingboxConfigBuilder::Json SingboxConfigBuilder::buildJson(const ServerNode& node, bool smartMode,
                                                           const QString& ruleSetDir) {
    Json outbounds = Json::array();
    outbounds.push_back(_buildOutbound(node, "proxy"));
    return _buildDocument(_bypass({node.host}), std::move(outbounds), smartMode, ruleSetDir);
}

// The document is written with each node's outbound made just before its text and dropped after it:
// a long list never has all of them in memory at once, beside the text.
QString SingboxConfigBuilder::buildSelector(const QList<ServerNode>& nodes, int selectedIndex, bool smartMode,
                                            const QString& ruleSetDir) {
    const std::vector<int> usable = _usableNodes(nodes, selectedIndex);
    const Json document =
        _buildSelectorDocument(nodes, usable, selectedIndex, Json::array(), smartMode, ruleSetDir);
    QString out;
    // Room for the usual outbound of every node, so that the text is seldom moved while it grows.
    out.reserve(qsizetype(8192 + 320 * usable.size()));
    out += u'{';
    bool first = true;
    for (const auto& [key, member] : document.get_ref<const Json::object_t&>()) {
        if (!std::exchange(first, false)) out += u',';
        appendQuoted(key, out);
        out += u':';
        if (key != "outbounds") {
            appendCompact(member, out);
            continue;
        }
        // The selector, then the nodes, then the outbounds that follow them.
        const auto& outbounds = member.get_ref<const Json::array_t&>();
        out += u'[';
        appendCompact(outbounds.front(), out);
        for (const int i : usable) {
            out += u',';
            appendCompact(_buildOutbound(nodes[i], nodeTag(i)), out);
        }
        for (auto rest = outbounds.begin() + 1; rest != outbounds.end(); ++rest) {
            out += u',';
            appendCompact(*rest, out);
        }
        out += u']';
    }
    out += u'}';
    return out;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::buildSelectorJson(const QList<ServerNode>& nodes,
                                                                   int selectedIndex, bool smartMode,
                                                                   const QString& ruleSetDir) {
    const std::vector<int> usable = _usableNodes(nodes, selectedIndex);
    Json nodeOutbounds = Json::array();
    for (const int i : usable) nodeOutbounds.push_back(_buildOutbound(nodes[i], nodeTag(i)));
    return _buildSelectorDocument(nodes, usable, selectedIndex, std::move(nodeOutbounds), smartMode,
                                  ruleSetDir);
}

QString SingboxConfigBuilder::buildOutboundTest(const QList<ServerNode>& nodes) {
    return compactText(buildOutboundTestJson(nodes));
}

SingboxConfigBuilder::Json SingboxConfigBuilder::buildOutboundTestJson(const QList<ServerNode>& nodes) {
    Json outbounds = Json::array();
    for (const ServerNode& node : nodes)
        if (!outboundProblem(node)) outbounds.push_back(_buildOutbound(node, nodeTag(node.id)));
    Json document = objectWithRoom(3);
    // Only a start failure is worth reading: the verdicts come from the controller.
    document["log"] = {{"level", "error"}};
    document["outbounds"] = std::move(outbounds);
    document["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:0"}}}};
    return document;
}

// A node keeps the tag of its place in the list, so that switching by index still names it; a node the
// tunnel core would refuse is left out, since one bad outbound stops the whole document.
std::vector<int> SingboxConfigBuilder::_usableNodes(const QList<ServerNode>& nodes, int selectedIndex) {
    if (nodes.isEmpty()) throw AppError("No server to build the tunnel configuration from");
    const int defaultIndex = std::clamp(selectedIndex, 0, int(nodes.size()) - 1);
    std::vector<int> usable;
    usable.reserve(size_t(nodes.size()));
    for (int i = 0; i < nodes.size(); ++i) {
        if (const auto problem = outboundProblem(nodes[i])) {
            const QString name = nodes[i].displayName("en");
            if (i == defaultIndex)
                throw AppError(QString("Server %1 cannot be used: %2").arg(name, *problem));
            qCWarning(lcTunnel).noquote() << QString("[Config] Server %1 left out: %2").arg(name, *problem);
            continue;
        }
        usable.push_back(i);
    }
    return usable;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildSelectorDocument(const QList<ServerNode>& nodes,
                                                                        const std::vector<int>& usable,
                                                                        int selectedIndex, Json nodeOutbounds,
                                                                        bool smartMode,
                                                                        const QString& ruleSetDir) {
    Json tags = Json::array();
    QStringList hosts;
    hosts.reserve(qsizetype(usable.size()));
    for (const int i : usable) {
        tags.push_back(str(nodeTag(i)));
        hosts << nodes[i].host;
    }

    // Existing connections move with a switch: a download must not stay on the server just left.
    Json selector = objectWithRoom(5);
    selector["type"] = "selector";
    selector["tag"] = "proxy";
    selector["outbounds"] = std::move(tags);
    selector["default"] = str(nodeTag(std::clamp(selectedIndex, 0, int(nodes.size()) - 1)));
    selector["interrupt_exist_connections"] = true;

    Json outbounds = Json::array();
    outbounds.push_back(std::move(selector));
    for (auto& outbound : nodeOutbounds) outbounds.push_back(std::move(outbound));
    return _buildDocument(_bypass(hosts), std::move(outbounds), smartMode, ruleSetDir);
}

// std::to_string: QString::number goes through the locale machinery, several times slower for every
// node of a long list.
QString SingboxConfigBuilder::nodeTag(int index) {
    return QString::fromLatin1("node-" + std::to_string(index));
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildDocument(const Bypass& bypass, Json nodeOutbounds,
                                                                bool smartMode, const QString& ruleSetDir) {
    const std::pair<const char*, const char*> specials[] = {
        {"direct", "direct"}, {"block", "block"}, {"dns", "dns-out"}};
    for (const auto& [type, tag] : specials) {
        Json outbound = objectWithRoom(2);
        outbound["type"] = type;
        outbound["tag"] = tag;
        nodeOutbounds.push_back(std::move(outbound));
    }

    Json document = objectWithRoom(6);
    document["log"] = {{"level", "info"}, {"timestamp", true}};
    document["dns"] = _buildDns(bypass.domains);
    document["inbounds"] = Json::array({_buildTunInbound()});
    document["outbounds"] = std::move(nodeOutbounds);
    document["route"] = _buildRoute(bypass, ruleSetDir);
    document["experimental"] = _buildExperimental(smartMode);
    return document;
}

// The node servers in list order, then the API host; each once. Split here, in one pass, since the
// rules of both the resolver and the route read the two halves.
SingboxConfigBuilder::Bypass SingboxConfigBuilder::_bypass(const QStringList& hosts) {
    Bypass bypass;
    QSet<QString> seen;
    seen.reserve(hosts.size() + 1);
    const auto take = [&](const QString& host) {
        if (host.isEmpty() || seen.contains(host)) return;
        seen.insert(host);
        (_isIpAddress(host) ? bypass.addresses : bypass.domains) << host;
    };
    for (const QString& host : hosts) take(host);
    take(apiHost());
    return bypass;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildDns(const QStringList& domains) {
    const auto& settings = DeliverableSettings::current();
    Json servers = Json::array();
    servers.push_back({{"tag", "remote-dns"},
                       {"address", str(resolverAddress(settings.remoteResolver, "https://", "/dns-query"))},
                       {"detour", "proxy"}});
    servers.push_back({{"tag", "local-dns"},
                       {"address", str(resolverAddress(settings.localResolver, "udp://", ""))},
                       {"detour", "direct"}});
    servers.push_back({{"tag", "fakeip-dns"}, {"address", "fakeip"}});

    // Address queries get fake addresses, so that the proxy resolves the name at the far end; the fake-IP
    // server cannot answer any other query type, and those must not reach the domestic resolver in the
    // clear either: the remote resolver, through the proxy, answers them (the final server). Domestic
    // names stay with the local resolver in smart mode.
    Json rules = Json::array();
    if (!domains.isEmpty()) rules.push_back({{"domain", stringList(domains)}, {"server", "local-dns"}});
    rules.push_back({{"domain_suffix", Json::array({".lan", ".local", ".direct"})}, {"server", "local-dns"}});
    rules.push_back(
        {{"clash_mode", "global"}, {"query_type", Json::array({"A", "AAAA"})}, {"server", "fakeip-dns"}});
    rules.push_back({{"clash_mode", "global"}, {"server", "remote-dns"}});
    rules.push_back({{"rule_set", Json::array({"geosite-cn"})}, {"server", "local-dns"}});
    rules.push_back({{"query_type", Json::array({"A", "AAAA"})}, {"server", "fakeip-dns"}});

    Json dns = objectWithRoom(6);
    dns["servers"] = std::move(servers);
    dns["rules"] = std::move(rules);
    dns["fakeip"] = {{"enabled", true}, {"inet4_range", "198.18.0.0/15"}};
    dns["strategy"] = "ipv4_only";
    dns["independent_cache"] = true;
    dns["final"] = "remote-dns";
    return dns;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildTunInbound() {
    // IPv6 is carried in the tunnel too: without an address of that family the routes leave IPv6 outside
    // it, and where strict routing does not close that gap, IPv6 destinations would bypass the proxy.
    Json tun = objectWithRoom(10);
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["inet4_address"] = "172.19.0.1/30";
    tun["inet6_address"] = "fdfe:dcba:9876::1/126";
    tun["mtu"] = 1400;
    tun["auto_route"] = true;
    tun["strict_route"] = true;
    // The system stack on every build (see core_release::fitFor): it resets a connection whose server
    // cannot be reached, where the gvisor stack leaves the application waiting for ever.
    tun["stack"] = "system";
    tun["sniff"] = true;
    tun["sniff_override_destination"] = true;
    return tun;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildRoute(const Bypass& bypass,
                                                             const QString& ruleSetDir) {
    Json rules = Json::array();
    rules.push_back({{"protocol", "dns"}, {"outbound", "dns-out"}});
    rules.push_back({{"port", Json::array({853})}, {"outbound", "block"}});
    if (!bypass.addresses.isEmpty())
        rules.push_back({{"ip_cidr", stringList(bypass.addresses)}, {"outbound", "direct"}});
    if (!bypass.domains.isEmpty())
        rules.push_back({{"domain", stringList(bypass.domains)}, {"outbound", "direct"}});
    rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
    rules.push_back({{"clash_mode", "global"}, {"outbound", "proxy"}});
    rules.push_back({{"rule_set", Json::array({"geoip-cn", "geosite-cn"})}, {"outbound", "direct"}});

    Json ruleSets = Json::array();
    for (const char* tag : {"geoip-cn", "geosite-cn"})
        ruleSets.push_back({{"tag", tag},
                            {"type", "local"},
                            {"format", "binary"},
                            {"path", str(ruleSetDir + "/" + tag + ".srs")}});

    Json route = objectWithRoom(4);
    route["auto_detect_interface"] = true;
    route["rules"] = std::move(rules);
    route["final"] = "proxy";
    route["rule_set"] = std::move(ruleSets);
    return route;
}

// No cache path: the tunnel core keeps "cache.db" in its working directory, which the engine clears
// before each start so that the mode and server chosen here win over the last run's.
SingboxConfigBuilder::Json SingboxConfigBuilder::_buildExperimental(bool smartMode) {
    Json experimental = Json::object();
    experimental["cache_file"] = {{"enabled", true}};
    experimental["clash_api"] = {{"external_controller", "127.0.0.1:9090"},
                                 {"default_mode", smartMode ? "smart" : "global"}};
    return experimental;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildOutbound(const ServerNode& node, const QString& tag) {
    switch (node.protocol) {
        case ProxyProtocol::vlessReality:
            return _buildVlessReality(node, tag);
        case ProxyProtocol::vmessTcp:
            return _buildVmessTcp(node, tag);
        case ProxyProtocol::vmessWs:
            return _buildVmessWs(node, tag);
        case ProxyProtocol::shadowsocks:
            return _buildShadowsocks(node, tag);
        case ProxyProtocol::trojan:
            return _buildTrojan(node, tag);
    }
    throw AppError("Unknown server protocol " + QString::number(int(node.protocol)));
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildVlessReality(const ServerNode& node,
                                                                    const QString& tag) {
    Json outbound = commonHead("vless", node, tag);
    outbound["uuid"] = asIs(node.uuid);
    outbound["packet_encoding"] = "xudp";
    if (nonEmpty(node.flow)) outbound["flow"] = str(*node.flow);

    Json tls = tlsWithServerName(node.sni);
    Json& utls = tls["utls"] = objectWithRoom(2);
    utls["enabled"] = true;
    utls["fingerprint"] = "chrome";
    if (nonEmpty(node.publicKey)) {
        Json& reality = tls["reality"] = objectWithRoom(3);
        reality["enabled"] = true;
        reality["public_key"] = str(*node.publicKey);
        reality["short_id"] = str(node.shortId.value_or(QString()));
    }
    outbound["tls"] = std::move(tls);
    return outbound;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildVmessWs(const ServerNode& node, const QString& tag) {
    Json outbound = commonHead("vmess", node, tag);
    outbound["uuid"] = asIs(node.uuid);
    outbound["security"] = "auto";
    outbound["alter_id"] = node.alterId;

    Json headers = objectWithRoom(node.wsHeaders ? node.wsHeaders->size() : 1);
    if (node.wsHeaders) {
        for (const auto& [name, value] : *node.wsHeaders) headers[str(name)] = str(value);
    } else {
        headers["Host"] = str(node.sni.value_or(node.host));
    }
    Json transport = objectWithRoom(3);
    transport["type"] = "ws";
    transport["path"] = str(node.wsPath.value_or("/"));
    transport["headers"] = std::move(headers);
    outbound["transport"] = std::move(transport);

    if (nonEmpty(node.sni)) outbound["tls"] = tlsWithServerName(node.sni);
    return outbound;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildVmessTcp(const ServerNode& node, const QString& tag) {
    Json outbound = commonHead("vmess", node, tag);
    outbound["uuid"] = asIs(node.uuid);
    outbound["security"] = "auto";
    outbound["alter_id"] = node.alterId;
    return outbound;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildShadowsocks(const ServerNode& node,
                                                                   const QString& tag) {
    Json outbound = commonHead("shadowsocks", node, tag);
    outbound["method"] = str(node.method.value_or(kDefaultShadowsocksMethod));
    outbound["password"] = str(node.password.value_or(QString()));
    return outbound;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildTrojan(const ServerNode& node, const QString& tag) {
    Json outbound = commonHead("trojan", node, tag);
    outbound["password"] = str(node.password.value_or(QString()));
    outbound["tls"] = tlsWithServerName(node.sni);
    return outbound;
}

// An address literal goes into the "ip_cidr" rule, anything else into the "domain" rules. Texts that
// only look like addresses (a bare hexadecimal word, a run of digits and dots) are not valid IP
// literals: the tunnel core refuses to start on such an "ip_cidr" entry, so they count as names.
bool SingboxConfigBuilder::_isIpAddress(const QString& text) {
    if (text.isEmpty()) return false;
    if (std::all_of(text.begin(), text.end(), isDigitOrDot)) return isIpv4Literal(text);
    if (std::all_of(text.begin(), text.end(), isHexDigitOrColon))
        return text.contains(u':') && isIpv6Literal(text);
    return false;
}
