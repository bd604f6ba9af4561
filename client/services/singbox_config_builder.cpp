/*
 * Builds the tunnel core's JSON configuration from one server or from a list of servers. buildJson
 * gives a single outbound tagged "proxy". buildSelectorJson puts the servers behind a selector
 * tagged "proxy", with node tags "node-0", "node-1" and so on. Both end in _buildDocument, which
 * adds the direct, block and dns outbounds and the DNS, tun, route and experimental sections. The
 * server hosts plus the API host form a bypass list, split into IP literals and names for the
 * direct rules.
 */
#include "services/singbox_config_builder.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "app_config.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"

namespace {

using Json = SingboxConfigBuilder::Json;

std::string str(const QString& text) {
    return text.toStdString();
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

// An absent value and an empty text are treated alike, so an empty field adds no key at all.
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
    // EncodeUnicode turns a non-ASCII host into its ASCII-compatible form before it goes into the
    // rules.
    return QUrl(AppConfig::apiBaseUrl()).host(QUrl::EncodeUnicode);
}

QStringList withoutDuplicates(const QStringList& items) {
    QStringList unique;
    QSet<QString> seen;
    for (const auto& item : items) {
        // Empty texts are dropped, and the first occurrence keeps its place: ["a", "", "b", "a"]
        // gives ["a", "b"].
        if (item.isEmpty() || seen.contains(item)) continue;
        seen.insert(item);
        unique << item;
    }
    return unique;
}

bool isIpv4Literal(const QString& text) {
    const auto parts = text.split('.');
    if (parts.size() != 4) return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith('0'))) return false;
        return part.toInt() <= 255;
    });
}

bool isIpv6Literal(const QString& text) {
    QHostAddress address;
    // QHostAddress also accepts IPv4 text, so the protocol check keeps the answer to IPv6 only.
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

Json commonHead(const char* type, const ServerNode& node, const QString& tag) {
    Json outbound = Json::object();
    outbound["type"] = type;
    outbound["tag"] = str(tag);
    outbound["server"] = str(node.host);
    outbound["server_port"] = node.port;
    return outbound;
}

Json tlsWithServerName(const std::optional<QString>& sni) {
    Json tls = Json::object();
    tls["enabled"] = true;
    if (nonEmpty(sni)) tls["server_name"] = str(*sni);
    return tls;
}

}  // namespace

QString SingboxConfigBuilder::build(const ServerNode& node, bool smartMode, const QString& ruleSetDir) {
    // dump() with no indent gives compact JSON on one line.
    return QString::fromStdString(buildJson(node, smartMode, ruleSetDir).dump());
}

SingboxConfigBuilder::Json SingboxConfigBuilder::buildJson(const ServerNode& node, bool smartMode,
                                                           const QString& ruleSetDir) {
    Json outbounds = Json::array();
    outbounds.push_back(_buildOutbound(node, "proxy"));
    // A single server: its host and the API host make up the whole bypass list.
    return _buildDocument(_bypassAddresses({node.host}), std::move(outbounds), smartMode, ruleSetDir);
}

QString SingboxConfigBuilder::buildSelector(const QList<ServerNode>& nodes, int selectedIndex, bool smartMode,
                                            const QString& ruleSetDir) {
    return QString::fromStdString(buildSelectorJson(nodes, selectedIndex, smartMode, ruleSetDir).dump());
}

SingboxConfigBuilder::Json SingboxConfigBuilder::buildSelectorJson(const QList<ServerNode>& nodes,
                                                                   int selectedIndex, bool smartMode,
                                                                   const QString& ruleSetDir) {
    // The empty case throws here, which keeps the clamp range below, 0 to size − 1, valid.
    if (nodes.isEmpty()) throw AppError("No server to build the tunnel configuration from");

    Json tags = Json::array();
    Json nodeOutbounds = Json::array();
    QStringList hosts;
    for (int i = 0; i < nodes.size(); ++i) {
        tags.push_back(str(nodeTag(i)));
        nodeOutbounds.push_back(_buildOutbound(nodes[i], nodeTag(i)));
        hosts << nodes[i].host;
    }

    Json selector = Json::object();
    selector["type"] = "selector";
    selector["tag"] = "proxy";
    selector["outbounds"] = std::move(tags);
    // Out-of-range selections are clamped: with three nodes, −1 gives "node-0" and 7 gives
    // "node-2".
    selector["default"] = str(nodeTag(std::clamp(selectedIndex, 0, int(nodes.size()) - 1)));

    Json outbounds = Json::array();
    outbounds.push_back(std::move(selector));
    // The selector comes first, then the node outbounds in list order, so "node-i" is built from
    // nodes[i].
    for (auto& outbound : nodeOutbounds) outbounds.push_back(std::move(outbound));
    return _buildDocument(_bypassAddresses(hosts), std::move(outbounds), smartMode, ruleSetDir);
}

QString SingboxConfigBuilder::nodeTag(int index) {
    return "node-" + QString::number(index);
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildDocument(const QStringList& addresses,
                                                                Json nodeOutbounds, bool smartMode,
                                                                const QString& ruleSetDir) {
    // The special outbounds follow the node ones. The dns type is tagged "dns-out", which the
    // route's DNS rule names, while direct and block use their type as their tag.
    for (const char* special : {"direct", "block", "dns"}) {
        Json outbound = Json::object();
        outbound["type"] = special;
        outbound["tag"] = std::string(special) == "dns" ? "dns-out" : special;
        nodeOutbounds.push_back(std::move(outbound));
    }

    Json document = Json::object();
    document["log"] = {{"level", "info"}, {"timestamp", true}};
    // The same bypass list feeds both the DNS and the route sections, so a server name is resolved
    // by local-dns and its traffic also leaves directly.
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
    // remote-dns is reached through the proxy over an https resolver address, and local-dns is
    // reached directly over UDP.
    servers.push_back({{"tag", "remote-dns"},
                       {"address", str(resolverAddress(settings.remoteResolver, "https://", "/dns-query"))},
                       {"detour", "proxy"}});
    servers.push_back({{"tag", "local-dns"},
                       {"address", str(resolverAddress(settings.localResolver, "udp://", ""))},
                       {"detour", "direct"}});
    servers.push_back({{"tag", "fakeip-dns"}, {"address", "fakeip"}});

    Json rules = Json::array();
    // Bypass names are matched first and go to local-dns, ahead of the rule that sends A and AAAA
    // queries to fakeip. The block is left out when the list holds only IP literals.
    if (const auto domains = _directDomains(addresses); !domains.isEmpty())
        rules.push_back({{"domain", stringList(domains)}, {"server", "local-dns"}});
    rules.push_back({{"domain_suffix", Json::array({".lan", ".local", ".direct"})}, {"server", "local-dns"}});
    // Rules are tried in order: local suffixes, then global mode sends every query to fakeip, then
    // geosite-cn names go to local-dns, and other A/AAAA queries get a fake address. Anything
    // still unmatched falls to the final resolver, local-dns.
    rules.push_back({{"clash_mode", "global"}, {"server", "fakeip-dns"}});
    rules.push_back({{"rule_set", Json::array({"geosite-cn"})}, {"server", "local-dns"}});
    rules.push_back({{"query_type", Json::array({"A", "AAAA"})}, {"server", "fakeip-dns"}});

    Json dns = Json::object();
    dns["servers"] = std::move(servers);
    dns["rules"] = std::move(rules);
    dns["fakeip"] = {{"enabled", true}, {"inet4_range", "198.18.0.0/15"}};
    dns["strategy"] = "ipv4_only";
    dns["independent_cache"] = true;
    dns["final"] = "local-dns";
    return dns;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildTunInbound() {
    Json tun = Json::object();
    tun["type"] = "tun";
    tun["tag"] = "tun-in";
    tun["inet4_address"] = "172.19.0.1/30";
    tun["mtu"] = 1400;
    tun["auto_route"] = true;
    tun["strict_route"] = true;
    tun["stack"] = "gvisor";
    tun["sniff"] = true;
    // The sniffed domain replaces the connection's destination, so domain rules and rule sets can
    // match on the name.
    tun["sniff_override_destination"] = true;
    return tun;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildRoute(const QStringList& addresses,
                                                             const QString& ruleSetDir) {
    Json rules = Json::array();
    // Order decides the result. DNS goes to dns-out, port 853 (DNS over TLS) is blocked, bypass
    // IPs and names go direct, private ranges go direct, global mode sends everything to proxy,
    // China rule sets go direct, and the final rule sends the rest through proxy.
    rules.push_back({{"protocol", "dns"}, {"outbound", "dns-out"}});
    rules.push_back({{"port", Json::array({853})}, {"outbound", "block"}});
    if (const auto ips = _directAddresses(addresses); !ips.isEmpty())
        rules.push_back({{"ip_cidr", stringList(ips)}, {"outbound", "direct"}});
    if (const auto domains = _directDomains(addresses); !domains.isEmpty())
        rules.push_back({{"domain", stringList(domains)}, {"outbound", "direct"}});
    rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
    // The bypass rules sit above this global-mode rule, so server and API traffic stays direct in
    // either mode.
    rules.push_back({{"clash_mode", "global"}, {"outbound", "proxy"}});
    rules.push_back({{"rule_set", Json::array({"geoip-cn", "geosite-cn"})}, {"outbound", "direct"}});

    Json ruleSets = Json::array();
    // Each set is read from ruleSetDir as "<tag>.srs", for example "<dir>/geoip-cn.srs". The DNS
    // section refers to geosite-cn by the same tag.
    for (const char* tag : {"geoip-cn", "geosite-cn"})
        ruleSets.push_back({{"tag", tag},
                            {"type", "local"},
                            {"format", "binary"},
                            {"path", str(ruleSetDir + "/" + tag + ".srs")}});

    Json route = Json::object();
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
    // Every enumerator returns from the switch. The throw after it is reached only by a value
    // outside them, such as one cast from a number.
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
    // flow is written only when it is non-empty; otherwise the key is absent, not null.
    if (nonEmpty(node.flow)) outbound["flow"] = str(*node.flow);

    Json tls = tlsWithServerName(node.sni);
    tls["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
    // Reality is added only with a non-empty public key. A missing short id is written as an empty
    // text, not as null.
    if (nonEmpty(node.publicKey))
        tls["reality"] = {{"enabled", true},
                          {"public_key", str(*node.publicKey)},
                          {"short_id", str(node.shortId.value_or(QString()))}};
    outbound["tls"] = std::move(tls);
    return outbound;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildVmessWs(const ServerNode& node, const QString& tag) {
    Json outbound = commonHead("vmess", node, tag);
    outbound["uuid"] = asIs(node.uuid);
    outbound["security"] = "auto";
    outbound["alter_id"] = node.alterId;

    Json headers = Json::object();
    // Given headers replace the default entirely, so no Host is added for them. Without headers,
    // Host is the SNI or else the server host; an SNI that is present but empty still wins, giving
    // an empty Host.
    if (node.wsHeaders) {
        for (const auto& [name, value] : *node.wsHeaders) headers[str(name)] = str(value);
    } else {
        headers["Host"] = str(node.sni.value_or(node.host));
    }
    Json transport = Json::object();
    transport["type"] = "ws";
    // The WebSocket path defaults to "/" when none is set.
    transport["path"] = str(node.wsPath.value_or("/"));
    transport["headers"] = std::move(headers);
    outbound["transport"] = std::move(transport);

    // TLS is added only for a non-empty SNI; otherwise the WebSocket transport runs without a tls
    // key.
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
    // A missing method falls back to "2022-blake3-aes-128-gcm", and a missing password is written
    // as an empty text.
    outbound["method"] = str(node.method.value_or("2022-blake3-aes-128-gcm"));
    outbound["password"] = str(node.password.value_or(QString()));
    return outbound;
}

SingboxConfigBuilder::Json SingboxConfigBuilder::_buildTrojan(const ServerNode& node, const QString& tag) {
    Json outbound = commonHead("trojan", node, tag);
    outbound["password"] = str(node.password.value_or(QString()));
    // Trojan always gets TLS enabled; server_name is set only when the SNI is non-empty.
    outbound["tls"] = tlsWithServerName(node.sni);
    return outbound;
}

// An address literal goes into the "ip_cidr" rule, anything else into the "domain" rules. Texts that
// only look like addresses (a bare hexadecimal word, a run of digits and dots) are not valid IP
// literals: the tunnel core refuses to start on such an "ip_cidr" entry, so they count as names.
bool SingboxConfigBuilder::_isIpAddress(const QString& text) {
    static const QRegularExpression digitsAndDots("^[0-9.]+$");
    static const QRegularExpression hexAndColons("^[0-9a-fA-F:]+$");
    if (digitsAndDots.match(text).hasMatch()) return isIpv4Literal(text);
    if (hexAndColons.match(text).hasMatch()) return text.contains(':') && isIpv6Literal(text);
    return false;
}
