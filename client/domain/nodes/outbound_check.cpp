/*
 * Decides whether a server node can go into the tunnel core's document, and if not, gives a short
 * reason. outboundProblem first checks the fields that every protocol shares: address, port, the
 * text fields and alter id. It then branches on the protocol to the shadowsocks and reality
 * checks, and the first reason found is returned. The strict base64 decoder serves both key
 * checks. firstUsableNode applies outboundProblem in list order to pick a node. Nothing here keeps
 * state.
 */
#include "nodes/outbound_check.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cctype>

namespace {

// Methods that are checked by name only. Any of them other than "none" just needs a non-empty
// password. The 2022 methods are absent because shadowsocksProblem handles them before this
// lookup.
const QSet<QString> kShadowsocksMethods{"none",
                                        "aes-128-gcm",
                                        "aes-192-gcm",
                                        "aes-256-gcm",
                                        "chacha20-ietf-poly1305",
                                        "xchacha20-ietf-poly1305",
                                        "aes-128-ctr",
                                        "aes-192-ctr",
                                        "aes-256-ctr",
                                        "aes-128-cfb",
                                        "aes-192-cfb",
                                        "aes-256-cfb",
                                        "rc4-md5",
                                        "chacha20-ietf",
                                        "xchacha20"};

// The 2022 methods take pre-shared keys of exactly this many bytes, as padded standard base64.
int key2022Length(const QString& method) {
    if (method == QLatin1String("2022-blake3-aes-128-gcm")) return 16;
    if (method == QLatin1String("2022-blake3-aes-256-gcm") ||
        method == QLatin1String("2022-blake3-chacha20-poly1305"))
        return 32;
    // Zero marks a method that is not a 2022 method, which is the test shadowsocksProblem branches
    // on.
    return 0;
}

// Decodes strictly, as the core's decoder does: padding required, nothing outside the alphabet.
std::optional<QByteArray> strictBase64(const QString& text, QByteArray::Base64Options options) {
    // With padding, a 16-byte key is 24 characters and a 32-byte key is 44, so a length that is
    // not a multiple of four (say 43) is refused before any decoding.
    const bool padded = !(options & QByteArray::OmitTrailingEquals);
    if (text.isEmpty() || (padded && text.size() % 4 != 0)) return std::nullopt;
    const auto result =
        QByteArray::fromBase64Encoding(text.toLatin1(), options | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded;
}

std::optional<QString> shadowsocksProblem(const ServerNode& node) {
    // A method that is present but empty is reported at once. Only a method that is absent falls
    // back to the default below.
    if (node.method && node.method->isEmpty()) return QString::fromLatin1(kMissingMethodProblem);
    const QString method = node.method.value_or(kDefaultShadowsocksMethod);
    const QString password = node.password.value_or(QString());
    // The password may hold several keys joined by ':'. Each one must decode strictly to exactly
    // `length` bytes: for aes-128, a 44-character key that decodes to 32 bytes fails, and so does
    // an empty segment as in "k1::k2".
    if (const int length = key2022Length(method)) {
        const QStringList keys = password.split(u':');
        const bool keysFit =
            !password.isEmpty() && std::all_of(keys.begin(), keys.end(), [&](const QString& key) {
                const auto bytes = strictBase64(key, QByteArray::Base64Encoding);
                return bytes && bytes->size() == length;
            });
        if (keysFit) return std::nullopt;
        // The reasons are tried in this order: missing method, then empty password, then wrong key
        // size.
        if (!node.method) return QString::fromLatin1(kMissingMethodProblem);
        if (password.isEmpty()) return QStringLiteral("method %1 needs a key").arg(method);
        return QStringLiteral("method %1 needs a base64 key of %2 bytes")
            .arg(method, QString::number(length));
    }
    if (!kShadowsocksMethods.contains(method)) return QStringLiteral("unknown method \"%1\"").arg(method);
    // "none" is the one known method that is allowed without a password.
    if (method != QLatin1String("none") && password.isEmpty()) return QStringLiteral("no password");
    return std::nullopt;
}

std::optional<QString> realityProblem(const ServerNode& node) {
    // Reality is checked only when a public key is given, so a vless node without one passes here.
    if (!node.publicKey || node.publicKey->isEmpty()) return std::nullopt;
    // The key is URL-safe base64 without padding, so no multiple-of-four test applies. Decoding to
    // 32 bytes means 43 characters.
    const auto key =
        strictBase64(*node.publicKey, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!key || key->size() != 32) return QStringLiteral("the reality public key is not 32 bytes of base64");
    const QString shortId = node.shortId.value_or(QString());
    // isxdigit only ever sees values below 0x80. An empty short id passes: its length is even, and
    // all_of over nothing is true.
    const bool hex = std::all_of(shortId.begin(), shortId.end(),
                                 [](QChar c) { return c.unicode() < 0x80 && std::isxdigit(c.unicode()); });
    // At most 16 hex digits, in an even count: "ab12" passes, "abc" fails for being odd, and 18
    // digits fail for length.
    if (shortId.size() > 16 || shortId.size() % 2 != 0 || !hex)
        return QStringLiteral("the reality short id is not up to 8 bytes of hexadecimal");
    return std::nullopt;
}

// The privileged helper takes texts of at most this length without control characters, and header names
// that are HTTP tokens; a node outside that would make it refuse the whole document.
constexpr qsizetype kMaxTextLength = 4096;

// Tab and newline count as control characters here. The length is counted in UTF-16 units.
bool plainText(const QString& text) {
    return text.size() <= kMaxTextLength &&
           std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; });
}

bool headerName(const QString& name) {
    static const QString separators = QStringLiteral("!#$%&'*+-.^_`|~");
    // Only ASCII letters, digits and the listed separators are allowed, so a space, a colon or any
    // non-ASCII character makes the name fail.
    return !name.isEmpty() && name.size() <= 256 && std::all_of(name.begin(), name.end(), [](QChar c) {
        return c.unicode() < 0x80 && (std::isalnum(c.unicode()) != 0 || separators.contains(c));
    });
}

std::optional<QString> textProblem(const ServerNode& node) {
    // host is wrapped into an optional only so that one loop covers it with the others. Fields
    // such as name and region are not checked.
    const std::optional<QString> texts[] = {node.host,   node.uuid,      node.flow,
                                            node.sni,    node.publicKey, node.shortId,
                                            node.wsPath, node.method,    node.password};
    // The first failing field ends the check, and the reason does not say which field it was.
    for (const auto& text : texts)
        if (text && !plainText(*text))
            return QStringLiteral("a field holds control characters or is too long");
    if (node.wsHeaders) {
        for (const auto& [name, value] : *node.wsHeaders) {
            if (!headerName(name)) return QStringLiteral("a header name is not valid");
            if (!plainText(value)) return QStringLiteral("a header value holds control characters");
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> outboundProblem(const ServerNode& node) {
    // The shared checks run before the protocol switch, so a bad address or port is reported first
    // whatever the protocol.
    if (node.host.isEmpty()) return QStringLiteral("no server address");
    if (node.port < 1 || node.port > 65535) return QStringLiteral("port %1 is out of range").arg(node.port);
    if (auto problem = textProblem(node)) return problem;
    if (node.alterId < 0 || node.alterId > 65535)
        return QStringLiteral("alter id %1 is out of range").arg(node.alterId);
    // Every listed protocol returns inside the switch. The line after it is reached only by a
    // value outside these enumerators.
    switch (node.protocol) {
        case ProxyProtocol::vlessReality:
            if (!node.uuid || node.uuid->isEmpty()) return QStringLiteral("no user id");
            return realityProblem(node);
        case ProxyProtocol::vmessTcp:
        case ProxyProtocol::vmessWs:
            if (!node.uuid || node.uuid->isEmpty()) return QStringLiteral("no user id");
            return std::nullopt;
        case ProxyProtocol::shadowsocks:
            return shadowsocksProblem(node);
        case ProxyProtocol::trojan:
            if (!node.password || node.password->isEmpty()) return QStringLiteral("no password");
            return std::nullopt;
    }
    return QStringLiteral("unknown protocol");
}

// Returns a copy of the first node without a problem, so list order decides. An empty list, or one
// where every node fails, gives none.
std::optional<ServerNode> firstUsableNode(const QList<ServerNode>& nodes) {
    for (const ServerNode& node : nodes)
        if (!outboundProblem(node)) return node;
    return std::nullopt;
}
