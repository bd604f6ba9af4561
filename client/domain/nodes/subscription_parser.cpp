/*
 * Turns the JSON node document into ServerNode records. parseV1Nodes parses the text with
 * simdjson, requires a top-level object, and passes each entry of its "nodes" array to readNode.
 * readNode maps the address, protocol, TLS and reality fields and the WebSocket settings, and
 * gives the node the caller's credential. Invalid JSON, a top level that is not an object, or a
 * field of the wrong type throws AppError and ends the whole parse. Entries that are not objects,
 * lack a server or port, or name an unsupported protocol are skipped instead. The flag is filled
 * last, from the region or guessed from the name.
 */
#include "nodes/subscription_parser.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/app_error.h"
#include "core/log_categories.h"

// The document is read with simdjson: the 1,000-node documents of large accounts parse in well under
// a millisecond, about ten times faster than with a general-purpose DOM, and objects keep their
// document order (the WebSocket headers are listed as the server wrote them).

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Declared noreturn so that callers such as integerPart may end a branch with it and no return.
[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw AppError(QStringLiteral("Node document: \"%1\" is not %2")
                       .arg(QLatin1String(key.data(), qsizetype(key.size())), QLatin1String(expected)));
}

QString text(std::string_view utf8) {
    // simdjson strings are UTF-8 views into the parser's buffer. QString::fromUtf8 copies them, so
    // the text outlives the parser.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The value under `key`, or none when the key is missing or holds null: both count as absent.
std::optional<element> member(const object& parent, std::string_view key) {
    element value;
    if (parent.at_key(key).get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
    return value;
}

std::optional<QString> optionalString(const object& parent, std::string_view key) {
    const auto value = member(parent, key);
    if (!value) return std::nullopt;
    std::string_view utf8;
    // A key that is present but not a string throws, for example "sni": 5. A missing key or null
    // gives none.
    if (value->get_string().get(utf8) != simdjson::SUCCESS) wrongType(key, "a string");
    return text(utf8);
}

QString string(const object& parent, std::string_view key) {
    // Absent and empty both give an empty QString. Callers that need to tell them apart use
    // optionalString.
    return optionalString(parent, key).value_or(QString());
}

std::optional<QString> nonEmpty(const QString& value) {
    return value.isEmpty() ? std::nullopt : std::optional(value);
}

// The integer part of a number, 0 when absent; values beyond the range of int are held at its ends.
int integerPart(const object& parent, std::string_view key) {
    // Examples: 443 gives 443, 443.7 gives 443, -1.9 gives -1 (truncated toward zero), and 3e10 is
    // held at 2147483647. A string such as "443", a boolean, or any other non-number throws.
    const auto value = member(parent, key);
    if (!value) return 0;
    constexpr int lowest = std::numeric_limits<int>::min(), highest = std::numeric_limits<int>::max();
    switch (value->type()) {
        case element_type::INT64:
            return int(std::clamp<int64_t>(int64_t(*value), lowest, highest));
        case element_type::UINT64:
            // simdjson uses UINT64 only for values above the int64 range, so only the upper bound
            // is needed.
            return int(std::min<uint64_t>(uint64_t(*value), highest));
        case element_type::DOUBLE:
            return int(std::clamp(std::trunc(double(*value)), double(lowest), double(highest)));
        default:
            wrongType(key, "a number");
    }
}

std::optional<object> optionalObject(const object& parent, std::string_view key) {
    const auto value = member(parent, key);
    if (!value) return std::nullopt;
    object result;
    if (value->get_object().get(result) != simdjson::SUCCESS) wrongType(key, "an object");
    return result;
}

// A header value as text: strings as they are, anything else in its JSON form (1, true, 1.5).
QString headerText(const element& value) {
    std::string_view utf8;
    if (value.get_string().get(utf8) == simdjson::SUCCESS) return text(utf8);
    // minify gives the compact JSON text, so nested objects and arrays are written as JSON too.
    return QString::fromStdString(simdjson::minify(value));
}

// vmess starts as its TCP form; the transport decides.
std::optional<ProxyProtocol> protocolOf(const QString& name) {
    // The comparison is exact and case-sensitive, so "VLESS" is unsupported. vless maps to
    // vlessReality whether or not a reality block follows.
    if (name == QLatin1String("vless")) return ProxyProtocol::vlessReality;
    if (name == QLatin1String("vmess")) return ProxyProtocol::vmessTcp;
    if (name == QLatin1String("trojan")) return ProxyProtocol::trojan;
    if (name == QLatin1String("shadowsocks")) return ProxyProtocol::shadowsocks;
    return std::nullopt;
}

bool isWebSocket(const std::optional<object>& transport) {
    if (!transport) return false;
    const auto type = member(*transport, "type");
    std::string_view name;
    // A missing type, or one that is not a string, counts as not WebSocket rather than throwing.
    return type && type->get_string().get(name) == simdjson::SUCCESS && name == "ws";
}

std::optional<ServerNode> readNode(const object& element, const QString& credential) {
    // These fields are read before the node is skipped or kept, so a wrong type in any of them
    // throws even for a node that would be left out.
    const QString nameZh = string(element, "name_zh");
    const QString nameEn = string(element, "name_en");
    const QString region = string(element, "region");
    const QString server = string(element, "server");
    const int port = integerPart(element, "server_port");
    const QString protocolName = string(element, "protocol");
    // A missing server, or a port that is missing or 0, drops the node without a log line. A port
    // outside 1 to 65535 is kept here, since outboundProblem holds the range test.
    if (server.isEmpty() || port == 0) return std::nullopt;
    auto protocol = protocolOf(protocolName);
    if (!protocol) {
        qCWarning(lcNodes).noquote()
            << QString("[Subscription] Server %1 left out: protocol \"%2\" is not supported")
                   .arg(nameEn.isEmpty() ? (nameZh.isEmpty() ? server : nameZh) : nameEn, protocolName);
        return std::nullopt;
    }

    ServerNode node;
    node.name = nameZh.isEmpty() ? nameEn : nameZh;
    node.host = server;
    node.port = port;
    const auto transport = optionalObject(element, "transport");
    const bool webSocket = isWebSocket(transport);
    // Only vmess changes with the transport. A ws transport on another protocol still fills wsPath
    // and headers below, but the protocol stays as it is.
    if (*protocol == ProxyProtocol::vmessTcp && webSocket) protocol = ProxyProtocol::vmessWs;
    node.protocol = *protocol;
    // This must follow the final protocol, which decides whether the credential goes to password
    // or uuid.
    node.setCredential(credential);

    // sni, publicKey and shortId are read only from inside a "tls" object. Reality is read only
    // from inside tls.
    if (const auto tls = optionalObject(element, "tls")) {
        node.sni = optionalString(*tls, "sni");
        if (const auto reality = optionalObject(*tls, "reality")) {
            node.publicKey = optionalString(*reality, "public_key");
            node.shortId = optionalString(*reality, "short_id");
        }
    }
    if (webSocket) {
        // A missing or null path becomes "/"; an empty string is kept as it is.
        node.wsPath = optionalString(*transport, "path").value_or(QStringLiteral("/"));
        if (const auto headers = optionalObject(*transport, "headers")) {
            HeaderList list;
            // Headers are appended in simdjson's iteration order, which is document order.
            for (const auto field : *headers) list.append({text(field.key), headerText(field.value)});
            node.wsHeaders = std::move(list);
        }
    }
    node.nameZh = nonEmpty(nameZh);
    node.nameEn = nonEmpty(nameEn);
    node.region = nonEmpty(region);
    // Unlike the name fields, flow and method keep an empty string as present. outboundProblem
    // then reports an empty method as "no method".
    node.flow = optionalString(element, "flow");
    node.alterId = integerPart(element, "alter_id");
    node.method = optionalString(element, "method");
    node.id = -1;
    return node;
}

}  // namespace

// The parser and every view taken from it live only within this call, so everything returned is
// copied into QString first.
QList<ServerNode> SubscriptionParser::parseV1Nodes(const QByteArray& text, const QString& credential) {
    simdjson::dom::parser parser;
    element document;
    // get() returns an error code, and a non-zero code tests true.
    if (const auto error = parser.parse(text.constData(), size_t(text.size())).get(document))
        throw AppError(QStringLiteral("Node document is not valid JSON: %1")
                           .arg(QLatin1String(simdjson::error_message(error))));
    object top;
    if (document.get_object().get(top) != simdjson::SUCCESS)
        throw AppError(QStringLiteral("Node document is not a JSON object"));
    const auto nodes = member(top, "nodes");
    // A missing or null "nodes" gives an empty list rather than an error.
    if (!nodes) return {};
    simdjson::dom::array elements;
    if (nodes->get_array().get(elements) != simdjson::SUCCESS) wrongType("nodes", "an array");

    QList<ServerNode> result;
    result.reserve(qsizetype(elements.size()));
    for (const element item : elements) {
        object fields;
        // Entries that are not objects are skipped without a log line.
        if (item.get_object().get(fields) != simdjson::SUCCESS) continue;
        auto node = readNode(fields, credential);
        if (!node) continue;
        // A region is present only if it is non-empty, and then it becomes the flag unchanged.
        // Otherwise the flag is guessed from the name, so "Tokyo JP" gives "JP".
        node->flag = node->region ? *node->region : ServerNode::_inferFlag(node->name);
        result.append(std::move(*node));
    }
    return result;
}
