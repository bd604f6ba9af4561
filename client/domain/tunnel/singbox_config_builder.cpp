#include "tunnel/singbox_config_builder.h"

#include <QHostAddress>
#include <QSet>
#include <QUrl>
#include <algorithm>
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

QStringList withoutDuplicates(const QStringList& items) {
    QStringList unique;
    QSet<QString> seen;
    for (const auto& item : items) {
        if (item.isEmpty() || seen.contains(item)) continue;
        seen.insert(item);
        unique << item;
    }
    return unique;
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

bool needsEscape(char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// Appends UTF-8 text: ASCII as it is, other characters decoded. A run of non-ASCII bytes holds whole
// sequences only, since no byte of a multi-byte sequence is ASCII.
void appendUtf8(std::string_view text, QString& out) {
    while (!text.empty()) {
        const auto split = std::find_if_not(text.begin(), text.end(), isAscii);
        out.append(QLatin1StringView(text.data(), split - text.begin()));
        const auto next = std::find_if(split, text.end(), isAscii);
        if (split != next) out.append(QString::fromUtf8(&*split, next - split));
        text.remove_prefix(size_t(next - text.begin()));
    }
}

// JSON string escaping as Json::dump() does it: the two reserved characters and the control characters,
// UTF-8 left as it is. Runs without any of them are copied whole.
void appendQuoted(const std::string& text, QString& out) {
    out += u'"';
    auto run = text.begin();
    while (true) {
        const auto special = std::find_if(run, text.end(), needsEscape);
        appendUtf8(std::string_view(text.data() + (run - text.begin()), size_t(special - run)), out);
        if (special == text.end()) break;
        switch (*special) {
            case '"':
                out += u"\\\"";
                break;
            case '\\':
                out += u"\\\\";
                break;
            case '\b':
                out += u"\\b";
                break;
            case '\f':
                out += u"\\f";
                break;
            case '\n':
                out += u"\\n";
                break;
            case '\r':
                out += u"\\r";
                break;
            case '\t':
                out += u"\\t";
                break;
            default: {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(*special));
                out += QLatin1StringView(escaped);
            }
        }
        run = special + 1;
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
            appendUtf8(value.dump(), out);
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
    return _buildDocument(_bypassAddresses({node.host}), std::move(outbounds), smartMode, ruleSetDir);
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
    return _buildDocument(_bypassAddresses(hosts), std::move(outbounds), smartMode, ruleSetDir);
}

// std::to_string: QString::number goes through the locale machinery, several times slower for every
// node of a long list.
QString SingboxConfigBuilder::nodeTag(int index) {
    return QString::fromLatin1("node-" + std::to_string(index));
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildDocument(const QStringList& addresses,
                                                                Json nodeOutbounds, bool smartMode,
                                                                const QString& ruleSetDir) {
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
    document["dns"] = _buildDns(addresses);
    document["inbounds"] = Json::array({_buildTunInbound()});
    document["outbounds"] = std::move(nodeOutbounds);
    document["route"] = _buildRoute(addresses, ruleSetDir);
    document["experimental"] = _buildExperimental(smartMode);
    return document;
}

// The node servers in list order, then the API host; each once.
QStringList SingboxConfigBuilder::_bypassAddresses(const QStringList& hosts) {
    return withoutDuplicates(hosts + QStringList{apiHost()});
}

QStringList SingboxConfigBuilder::_directAddresses(const QStringList& addresses) {
    QStringList matching;
    for (const auto& address : addresses)
        if (_isIpAddress(address)) matching << address;
    return withoutDuplicates(matching);
}

QStringList SingboxConfigBuilder::_directDomains(const QStringList& addresses) {
    QStringList matching;
    for (const auto& address : addresses)
        if (!_isIpAddress(address)) matching << address;
    return withoutDuplicates(matching);
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildDns(const QStringList& addresses) {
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
    if (const auto domains = _directDomains(addresses); !domains.isEmpty())
        rules.push_back({{"domain", stringList(domains)}, {"server", "local-dns"}});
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
    tun["stack"] = "gvisor";
    tun["sniff"] = true;
    tun["sniff_override_destination"] = true;
    return tun;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildRoute(const QStringList& addresses,
                                                             const QString& ruleSetDir) {
    Json rules = Json::array();
    rules.push_back({{"protocol", "dns"}, {"outbound", "dns-out"}});
    rules.push_back({{"port", Json::array({853})}, {"outbound", "block"}});
    if (const auto ips = _directAddresses(addresses); !ips.isEmpty())
        rules.push_back({{"ip_cidr", stringList(ips)}, {"outbound", "direct"}});
    if (const auto domains = _directDomains(addresses); !domains.isEmpty())
        rules.push_back({{"domain", stringList(domains)}, {"outbound", "direct"}});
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
