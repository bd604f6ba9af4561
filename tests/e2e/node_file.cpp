/*
 * Parses the node file as one JSON array, turning each element into a ServerNode. Required keys
 * are read with at(), so a missing or mistyped one throws a json exception, which readNodeFile
 * rewraps as AppError naming the path. Optional text keys become nullopt when absent or null.
 */
#include "node_file.h"

#include <QFile>
#include <nlohmann/json.hpp>

#include "core/app_error.h"

namespace {

// A key that is present with a value that is neither null nor a string still throws from get,
// unlike an absent key.
std::optional<QString> optionalText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Compares the name with proxyProtocolName of each of the five listed protocols; any other name
// throws.
ProxyProtocol protocolNamed(const QString& name) {
    for (ProxyProtocol protocol : {ProxyProtocol::vlessReality, ProxyProtocol::vmessTcp,
                                   ProxyProtocol::vmessWs, ProxyProtocol::shadowsocks, ProxyProtocol::trojan})
        if (proxyProtocolName(protocol) == name) return protocol;
    throw AppError("unknown protocol \"" + name + "\" in the node file");
}

ServerNode nodeFrom(const nlohmann::json& object) {
    ServerNode node;
    node.name = QString::fromStdString(object.at("name").get<std::string>());
    node.host = QString::fromStdString(object.at("host").get<std::string>());
    node.port = object.at("port").get<int>();
    node.protocol = protocolNamed(QString::fromStdString(object.at("protocol").get<std::string>()));
    node.uuid = optionalText(object, "uuid");
    node.flow = optionalText(object, "flow");
    node.sni = optionalText(object, "sni");
    node.publicKey = optionalText(object, "publicKey");
    node.shortId = optionalText(object, "shortId");
    node.wsPath = optionalText(object, "wsPath");
    node.method = optionalText(object, "method");
    node.password = optionalText(object, "password");
    // wsHeaders is set only when the key holds an object; any other type leaves it unset, and
    // every header value must be a string.
    if (const auto headers = object.find("wsHeaders"); headers != object.end() && headers->is_object()) {
        HeaderList list;
        for (const auto& [name, value] : headers->items())
            list.append({QString::fromStdString(name), QString::fromStdString(value.get<std::string>())});
        node.wsHeaders = list;
    }
    return node;
}

}  // namespace

QList<ServerNode> readNodeFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw AppError("cannot read the node file " + path);
    QList<ServerNode> nodes;
    try {
        for (const auto& object : nlohmann::json::parse(file.readAll().toStdString()))
            nodes.append(nodeFrom(object));
    } catch (const nlohmann::json::exception& error) {
        throw AppError("the node file " + path + " cannot be read: " + AppError::textOf(error));
    }
    return nodes;
}
