/*
 * Implements ServerNode's helpers and its flag guess from a name. The guess lower-cases the name
 * and tries country names and Chinese names as substrings, in table order. Only if none of them
 * matches does it try two-letter codes as whole ASCII words, falling back to "LOGOFLAG". CharSet
 * bit sets for every table key are built once on first use and kept in a function-local static. A
 * bit test against the name's own set skips most keys without a substring search. The JSON form,
 * identity key and display name read only the node's own fields.
 */
#include "nodes/server_node.h"

#include <iterator>

namespace {

// Keys are UTF-16 literals so that a QStringView can be taken over them without conversion.
struct FlagKey {
    const char16_t* key;
    const char* code;
};

// Substring keys of the lower-cased name, tested in this order; the first found wins. The order
// matters: the Chinese name of Indonesia contains that of India, so it comes first.
// clang-format off
constexpr FlagKey kNameTable[] = {
    {u"hong kong", "HK"}, {u"hongkong", "HK"}, {u"香港", "HK"},
    {u"united states", "US"},
    {u"united kingdom", "GB"}, {u"england", "GB"}, {u"britain", "GB"}, {u"英国", "GB"},
    {u"taiwan", "TW"}, {u"台湾", "TW"},
    {u"japan", "JP"}, {u"日本", "JP"},
    {u"singapore", "SG"}, {u"新加坡", "SG"},
    {u"korea", "KR"}, {u"韩国", "KR"},
    {u"germany", "DE"}, {u"德国", "DE"},
    {u"france", "FR"}, {u"法国", "FR"},
    {u"australia", "AU"}, {u"澳大利亚", "AU"},
    {u"canada", "CA"}, {u"加拿大", "CA"},
    {u"india", "IN"},
    {u"印度尼西亚", "ID"},
    {u"印度", "IN"},
    {u"russia", "RU"}, {u"俄罗斯", "RU"},
    {u"turkey", "TR"}, {u"土耳其", "TR"},
    {u"netherlands", "NL"}, {u"荷兰", "NL"},
    {u"brazil", "BR"}, {u"巴西", "BR"},
    {u"argentina", "AR"}, {u"阿根廷", "AR"},
    {u"italy", "IT"}, {u"意大利", "IT"},
    {u"spain", "ES"}, {u"西班牙", "ES"},
    {u"thailand", "TH"}, {u"泰国", "TH"},
    {u"vietnam", "VN"}, {u"越南", "VN"},
    {u"philippines", "PH"}, {u"菲律宾", "PH"},
    {u"indonesia", "ID"}, {u"印尼", "ID"},
    {u"malaysia", "MY"}, {u"马来西亚", "MY"},
    {u"ireland", "IE"}, {u"爱尔兰", "IE"},
    {u"switzerland", "CH"}, {u"瑞士", "CH"},
    {u"sweden", "SE"}, {u"瑞典", "SE"},
    {u"norway", "NO"}, {u"挪威", "NO"},
    {u"denmark", "DK"}, {u"丹麦", "DK"},
    {u"finland", "FI"}, {u"芬兰", "FI"},
    {u"poland", "PL"}, {u"波兰", "PL"},
    {u"czech", "CZ"}, {u"捷克", "CZ"},
    {u"austria", "AT"}, {u"奥地利", "AT"},
    {u"belgium", "BE"}, {u"比利时", "BE"},
    {u"portugal", "PT"}, {u"葡萄牙", "PT"},
    {u"romania", "RO"}, {u"罗马尼亚", "RO"},
    {u"ukraine", "UA"}, {u"乌克兰", "UA"},
    {u"emirates", "AE"}, {u"阿联酋", "AE"}, {u"dubai", "AE"},
    {u"israel", "IL"}, {u"以色列", "IL"},
    {u"saudi", "SA"}, {u"沙特", "SA"},
    {u"mexico", "MX"}, {u"墨西哥", "MX"},
    {u"chile", "CL"}, {u"智利", "CL"},
    {u"colombia", "CO"}, {u"哥伦比亚", "CO"},
    {u"new zealand", "NZ"}, {u"新西兰", "NZ"},
    {u"south africa", "ZA"}, {u"南非", "ZA"},
    {u"egypt", "EG"}, {u"埃及", "EG"},
    {u"nigeria", "NG"}, {u"尼日利亚", "NG"},
    {u"kazakhstan", "KZ"}, {u"哈萨克斯坦", "KZ"},
    {u"pakistan", "PK"}, {u"巴基斯坦", "PK"},
    {u"usa", "US"}, {u"美国", "US"},
};

// Two-letter keys matched as whole ASCII words, in this order; each maps to its upper-case form except
// "uk".
constexpr FlagKey kCodeTable[] = {
    {u"hk", "HK"}, {u"tw", "TW"}, {u"jp", "JP"}, {u"sg", "SG"}, {u"us", "US"}, {u"kr", "KR"}, {u"de", "DE"},
    {u"gb", "GB"}, {u"uk", "GB"}, {u"fr", "FR"}, {u"au", "AU"}, {u"ca", "CA"}, {u"in", "IN"}, {u"ru", "RU"},
    {u"tr", "TR"}, {u"nl", "NL"}, {u"ie", "IE"}, {u"ch", "CH"}, {u"se", "SE"}, {u"no", "NO"}, {u"dk", "DK"},
    {u"fi", "FI"}, {u"pl", "PL"}, {u"cz", "CZ"}, {u"at", "AT"}, {u"be", "BE"}, {u"pt", "PT"}, {u"ro", "RO"},
    {u"ua", "UA"}, {u"ae", "AE"}, {u"il", "IL"}, {u"sa", "SA"}, {u"mx", "MX"}, {u"cl", "CL"}, {u"co", "CO"},
    {u"nz", "NZ"}, {u"za", "ZA"}, {u"eg", "EG"}, {u"ng", "NG"}, {u"kz", "KZ"}, {u"pk", "PK"},
};
// clang-format on

// The characters a text holds, exactly for ASCII and folded into 64 buckets for the rest. A key can
// only occur in a name that holds all of its characters, so most of the 145 searches per name are
// ruled out by a few bit tests.
class CharSet {
public:
    CharSet() = default;
    // ASCII code points spread over two 64-bit words: u >> 6 picks the word and u & 63 the bit, so
    // 'h' (104) sets bit 40 of ascii_[1]. Other characters fold by u % 64, so different characters
    // can share a bit. That can only make mayContain say "maybe" wrongly, never "no" wrongly.
    explicit CharSet(QStringView text) {
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 128)
                ascii_[u >> 6] |= quint64(1) << (u & 63);
            else
                other_ |= quint64(1) << (u % 64);
        }
    }
    // The key fits only if none of its bits is missing from this set, tested word by word with key
    // & ~this. A true result still needs the real search. A false result rules the key out.
    bool mayContain(const CharSet& key) const {
        return (key.ascii_[0] & ~ascii_[0]) == 0 && (key.ascii_[1] & ~ascii_[1]) == 0 &&
               (key.other_ & ~other_) == 0;
    }

private:
    // ascii_[0] holds code points 0 to 63, ascii_[1] holds 64 to 127.
    quint64 ascii_[2] = {0, 0};
    quint64 other_ = 0;
};

// Entry i belongs to entry i of the matching table.
struct KeySets {
    CharSet name[std::size(kNameTable)];
    CharSet code[std::size(kCodeTable)];
};

const KeySets& keySets() {
    // A function-local static is initialised once, on the first call, and C++ makes that
    // initialisation safe across threads.
    static const KeySets sets = [] {
        KeySets built;
        for (std::size_t i = 0; i < std::size(kNameTable); ++i)
            built.name[i] = CharSet(QStringView(kNameTable[i].key));
        for (std::size_t i = 0; i < std::size(kCodeTable); ++i)
            built.code[i] = CharSet(QStringView(kCodeTable[i].key));
        return built;
    }();
    return sets;
}

// The ASCII notion of a word character: letters, digits, underscore. Everything else, Chinese
// characters included, separates words.
bool isAsciiWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool containsWord(QStringView text, QStringView word) {
    // After each hit the search resumes one position later, so a later whole-word hit is still
    // found. In "plus us", "us" at index 2 follows 'l' and is rejected. The one at index 5 follows
    // a space and ends the text, so it matches.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        if ((at == 0 || !isAsciiWordChar(text[at - 1])) &&
            (end == text.size() || !isAsciiWordChar(text[end])))
            return true;
    }
    return false;
}

// nlohmann's JSON takes UTF-8 std::string.
std::string toStd(const QString& s) {
    return s.toStdString();
}

nlohmann::ordered_json optionalText(const std::optional<QString>& value) {
    // An absent value becomes JSON null. A present one, even if empty, becomes a string.
    return value ? nlohmann::ordered_json(toStd(*value)) : nlohmann::ordered_json();
}

}  // namespace

QString proxyProtocolName(ProxyProtocol protocol) {
    switch (protocol) {
        case ProxyProtocol::vlessReality:
            return QStringLiteral("vlessReality");
        case ProxyProtocol::vmessTcp:
            return QStringLiteral("vmessTcp");
        case ProxyProtocol::vmessWs:
            return QStringLiteral("vmessWs");
        case ProxyProtocol::shadowsocks:
            return QStringLiteral("shadowsocks");
        case ProxyProtocol::trojan:
            return QStringLiteral("trojan");
    }
    Q_UNREACHABLE();
}

QString ServerNode::identityKey() const {
    // Kept as a JSON array, so a comma or quote inside the name cannot make two different nodes
    // give the same text. The credentials and id are left out, so a changed password keeps the
    // same key.
    const nlohmann::json key = {proxyProtocolName(protocol).toStdString(), host.toStdString(), port,
                                name.toStdString()};
    return QString::fromStdString(key.dump());
}

void ServerNode::setCredential(const QString& credential) {
    // Only the one field is set; the other credential field is left as it was.
    if (protocol == ProxyProtocol::shadowsocks || protocol == ProxyProtocol::trojan)
        password = credential;
    else
        uuid = credential;
}

QString ServerNode::displayName(const QString& localeCode) const {
    // The prefix test is case-sensitive: "zh_CN" and "zh" choose nameZh, while "ZH" does not. An
    // empty preferred name falls back to `name`, never to the other language.
    const auto& preferred = localeCode.startsWith(QLatin1String("zh")) ? nameZh : nameEn;
    return preferred && !preferred->isEmpty() ? *preferred : name;
}

nlohmann::ordered_json ServerNode::toJson() const {
    // Absent headers stay null, while present but empty headers become {}. ordered_json keeps
    // insertion order, and a repeated header name overwrites the earlier value at its first
    // position.
    nlohmann::ordered_json headers;
    if (wsHeaders) {
        headers = nlohmann::ordered_json::object();
        for (const auto& [key, value] : *wsHeaders) headers[toStd(key)] = toStd(value);
    }
    return {
        {"name", toStd(name)},
        {"host", toStd(host)},
        {"port", port},
        {"protocol", toStd(proxyProtocolName(protocol))},
        {"nameZh", optionalText(nameZh)},
        {"nameEn", optionalText(nameEn)},
        {"region", optionalText(region)},
        {"uuid", optionalText(uuid)},
        {"flow", optionalText(flow)},
        {"sni", optionalText(sni)},
        {"publicKey", optionalText(publicKey)},
        {"shortId", optionalText(shortId)},
        {"wsPath", optionalText(wsPath)},
        {"wsHeaders", headers},
        {"alterId", alterId},
        {"method", optionalText(method)},
        {"password", optionalText(password)},
    };
}

QString ServerNode::_inferFlag(const QString& name) {
    // Each key is tested for all its characters by bits first, and only then searched. Example:
    // "tokyo jp 02" matches no name key. Among the codes, "hk" and "tw" are ruled out by their
    // letters, and "jp" is found as a whole word, giving "JP".
    const QString lower = name.toLower();
    const CharSet present(lower);
    for (std::size_t i = 0; i < std::size(kNameTable); ++i)
        if (present.mayContain(keySets().name[i]) && lower.contains(QStringView(kNameTable[i].key)))
            return QLatin1String(kNameTable[i].code);
    for (std::size_t i = 0; i < std::size(kCodeTable); ++i)
        if (present.mayContain(keySets().code[i]) && containsWord(lower, QStringView(kCodeTable[i].key)))
            return QLatin1String(kCodeTable[i].code);
    // Returned when neither table matched, including for an empty name.
    return QStringLiteral("LOGOFLAG");
}
