#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// Transport and credential family of a node; the order is the value's index.
enum class ProxyProtocol { vlessReality, vmessTcp, vmessWs, shadowsocks, trojan };

// The name used in the record's map form ("vlessReality", ...).
QString proxyProtocolName(ProxyProtocol protocol);

// WebSocket request headers in document order.
using HeaderList = QList<QPair<QString, QString>>;

// One proxy server. Every field but `id` is fixed when the record is made.
struct ServerNode {
    int id = -1;
    QString name;
    QString host;
    int port = 0;
    ProxyProtocol protocol = ProxyProtocol::vlessReality;
    std::optional<QString> nameZh;
    std::optional<QString> nameEn;
    std::optional<QString> region;
    QString flag;
    std::optional<QString> uuid;
    std::optional<QString> flow;
    std::optional<QString> sni;
    std::optional<QString> publicKey;
    std::optional<QString> shortId;
    std::optional<QString> wsPath;
    std::optional<HeaderList> wsHeaders;
    int alterId = 0;
    std::optional<QString> method;
    std::optional<QString> password;

    // What identifies the server across changes of the list (insertions, removals, new order): protocol,
    // host, port and name, as compact JSON text that can be stored.
    QString identityKey() const;
    // Gives the node a package's credential (its uuid) where the node's protocol carries it: the password
    // of shadowsocks and trojan, the user id of the others.
    void setCredential(const QString& credential);

    // The name to show for a language code: Chinese name for codes starting with "zh", else English,
    // each falling back to `name`.
    QString displayName(const QString& localeCode) const;

    // The record's map form, keys in the fixed order, absent values as null; `id` and `flag` excluded.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ServerNode&) const = default;

private:
    // The node document's reader derives `flag` with it.
    friend class SubscriptionParser;
    friend class ServerNodeTest;

    // Flag code for a node name: a two-letter country code or "LOGOFLAG".
    static QString _inferFlag(const QString& name);
};
