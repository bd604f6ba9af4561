/*
 * Builds fixed ServerNode values, one per protocol, plus named trojan nodes and a helper that pins
 * the other inputs of a configuration document. Each call builds a fresh value, so a test may
 * change it freely.
 */
#include "sample_server_nodes.h"

#include "account/app_config.h"
#include "core/deliverable_settings.h"

namespace sample_nodes {

namespace {
// One id shared by the vless node and both vmess nodes.
const QString kUuid = "5f0c2d1e-7a43-4b8e-9c61-0e2f3a4b5c6d";

// Fields not set here keep ServerNode's defaults.
ServerNode node(ProxyProtocol protocol, const QString& host, int port) {
    ServerNode n;
    n.protocol = protocol;
    n.host = host;
    n.port = port;
    return n;
}
}  // namespace

ServerNode vlessReality() {
    auto n = node(ProxyProtocol::vlessReality, "hk1.nodes.tunvexa.example", 443);
    n.uuid = kUuid;
    n.flow = "xtls-rprx-vision";
    n.sni = "www.microsoft.com";
    n.publicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
    n.shortId = "6ba85179e30d4fc2";
    return n;
}

ServerNode vmessWs() {
    auto n = node(ProxyProtocol::vmessWs, "203.0.113.10", 8443);
    n.uuid = kUuid;
    n.sni = "cdn.tunvexa.example";
    n.wsPath = "/ray";
    n.wsHeaders = HeaderList{{"Host", "cdn.tunvexa.example"}, {"User-Agent", "Mozilla/5.0"}};
    return n;
}

ServerNode vmessTcp() {
    auto n = node(ProxyProtocol::vmessTcp, "jp2.nodes.tunvexa.example", 10086);
    n.uuid = kUuid;
    n.sni = "ignored.tunvexa.example";
    n.alterId = 1;
    return n;
}

ServerNode shadowsocks() {
    auto n = node(ProxyProtocol::shadowsocks, "198.51.100.7", 8388);
    n.method = "chacha20-ietf-poly1305";
    n.password = "s3cret-pass";
    return n;
}

ServerNode trojan() {
    auto n = node(ProxyProtocol::trojan, "sg3.nodes.tunvexa.example", 443);
    n.password = "tr0jan-pass";
    n.sni = "sg3.nodes.tunvexa.example";
    return n;
}

// Unlike the other builders, sets id and name and derives the host from the name: trojanNamed(3,
// "Tokyo") gives tokyo.example.net:443, with no SNI.
ServerNode trojanNamed(int id, const QString& name) {
    ServerNode n;
    n.id = id;
    n.name = name;
    n.host = name.toLower() + ".example.net";
    n.port = 443;
    n.protocol = ProxyProtocol::trojan;
    n.password = "secret";
    return n;
}

QList<ServerNode> allProtocols() {
    // vmessTcp comes before vmessWs here, unlike the order of the definitions above.
    return {vlessReality(), vmessTcp(), vmessWs(), shadowsocks(), trojan()};
}

void pinDocumentInputs() {
    // Only the two resolvers are overwritten before the settings are written back, so every other
    // setting keeps its current value.
    auto settings = DeliverableSettings::current();
    settings.remoteResolver = "1.1.1.1";
    settings.localResolver = "223.5.5.5";
    DeliverableSettings::replace(settings);
    AppConfig::setApiBaseUrl("https://account.tunvexa.example");
}

}  // namespace sample_nodes
