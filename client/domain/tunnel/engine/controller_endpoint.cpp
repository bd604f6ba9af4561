#include "tunnel/engine/controller_endpoint.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <array>
#include <nlohmann/json.hpp>

#include "core/app_error.h"

namespace {

// 0 when nothing can listen there (the port is taken).
quint16 listenablePort(quint16 port) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, port)) return 0;
    return probe.serverPort();
}

QByteArray randomSecret() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

}  // namespace

QString ControllerEndpoint::address() const {
    return url.host() + ":" + QString::number(url.port());
}

ControllerEndpoint claimControllerEndpoint(const QUrl& preferred) {
    quint16 port = listenablePort(static_cast<quint16>(preferred.port(9090)));
    // The port is released again before the core binds it; a program that takes it in between makes the
    // core fail to start, and the readiness check does not take that program for the core.
    if (port == 0) port = listenablePort(0);
    if (port == 0) throw AppError("No free port on the loopback address for the tunnel core's controller");
    QUrl url;
    url.setScheme("http");
    url.setHost(QHostAddress(QHostAddress::LocalHost).toString());
    url.setPort(port);
    return {url, randomSecret()};
}

QString withControllerEndpoint(const QString& configText, const ControllerEndpoint& endpoint) {
    using Json = nlohmann::ordered_json;
    Json document = Json::parse(configText.toStdString(), nullptr, /*allow_exceptions=*/false);
    const auto hasObject = [](const Json& parent, const char* key) {
        return parent.is_object() && parent.contains(key) && parent[key].is_object();
    };
    if (!hasObject(document, "experimental") || !hasObject(document["experimental"], "clash_api"))
        throw AppError("The tunnel configuration has no experimental.clash_api section");
    Json& clash = document["experimental"]["clash_api"];
    clash["external_controller"] = endpoint.address().toStdString();
    if (!endpoint.secret.isEmpty()) clash["secret"] = endpoint.secret.toStdString();
    return QString::fromStdString(document.dump());
}
