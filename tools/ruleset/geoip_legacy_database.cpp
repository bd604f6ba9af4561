/*
 * Reads a legacy binary GeoIP country file held in memory. The type byte near the end chooses a
 * 32- or 128-bit tree, and the records at the start form a binary tree that countryOf walks one
 * address bit at a time. Each node is two 3-byte records, one per bit value. A record below
 * kCountryBegin names the next node; a record at or above it is a leaf whose offset indexes
 * kCountryCodes. prefixesOf walks the whole tree to list every prefix that ends in one country's
 * leaf, and record() rejects node indices at or beyond nodeCount_, which keeps later reads inside
 * bytes_.
 */
#include "geoip_legacy_database.h"

#include <algorithm>
#include <array>

#include "srs_error.h"

namespace ruleset {

namespace {

constexpr std::uint32_t kCountryBegin = 16776960;
constexpr std::uint8_t kCountryEdition = 1;
constexpr std::uint8_t kCountryEditionV6 = 12;
constexpr std::size_t kRecordBytes = 3;
constexpr std::size_t kStructureInfoMaxSize = 20;

// The country index table of the legacy format.
constexpr std::array<const char*, 256> kCountryCodes = {
    "--", "AP", "EU", "AD", "AE", "AF", "AG", "AI", "AL", "AM", "CW", "AO", "AQ", "AR", "AS", "AT",
    "AU", "AW", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BM", "BN", "BO", "BR",
    "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM",
    "CN", "CO", "CR", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE",
    "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "SX", "GA", "GB", "GD", "GE",
    "GF", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM",
    "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JM", "JO", "JP",
    "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK",
    "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "MG", "MH", "MK", "ML", "MM", "MN", "MO",
    "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG",
    "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM",
    "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RU", "RW", "SA", "SB", "SC", "SD", "SE",
    "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD",
    "TF", "TG", "TH", "TJ", "TK", "TM", "TN", "TO", "TL", "TR", "TT", "TV", "TW", "TZ", "UA", "UG",
    "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "RS",
    "ZA", "ZM", "ME", "ZW", "A1", "A2", "O1", "AX", "GG", "IM", "JE", "BL", "MF", "BQ", "SS", "O1"};

// Searches backward over at most the last 20 positions for three 0xFF bytes and takes the byte
// after them, so a file ending FF FF FF 01 yields type 1 on the first step.
std::uint8_t databaseType(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t back = 0; back < kStructureInfoMaxSize && back + 4 <= bytes.size(); ++back) {
        const std::size_t at = bytes.size() - 4 - back;
        if (bytes[at] == 0xFF && bytes[at + 1] == 0xFF && bytes[at + 2] == 0xFF) {
            const std::uint8_t type = bytes[at + 3];
            return type >= 106 ? type - 105 : type;  // older files numbered their types from 106
        }
    }
    return kCountryEdition;  // the oldest files carry no structure info
}

// True when the prefix lies within one of three IPv6 ranges that carry IPv4 addresses (compatible,
// mapped, 6to4); a prefix shorter than the range does not count as inside it.
bool isIpv4Copy(const IpPrefix& prefix) {
    static const std::array<IpPrefix, 3> copies = {IpPrefix{*IpAddress::parse("::"), 96},
                                                   IpPrefix{*IpAddress::parse("::ffff:0:0"), 96},
                                                   IpPrefix{*IpAddress::parse("2002::"), 16}};
    return std::any_of(copies.begin(), copies.end(), [&](const IpPrefix& copy) {
        return prefix.length >= copy.length &&
               prefix.address.withHostBits(copy.length, false) == copy.address;
    });
}

}  // namespace

GeoIpLegacyDatabase::GeoIpLegacyDatabase(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    const std::uint8_t type = databaseType(bytes_);
    if (type != kCountryEdition && type != kCountryEditionV6)
        throw SrsError("not a GeoIP country database (type " + std::to_string(type) + ")");
    addressBits_ = type == kCountryEdition ? 32 : 128;
    // Each node takes six bytes. Capping the count at kCountryBegin keeps node indices apart from
    // leaf values, and a file shorter than one node gives zero and is rejected.
    nodeCount_ = std::uint32_t(std::min<std::size_t>(bytes_.size() / (2 * kRecordBytes), kCountryBegin));
    if (nodeCount_ == 0) throw SrsError("GeoIP database is empty");
}

std::uint32_t GeoIpLegacyDatabase::record(std::uint32_t node, bool bit) const {
    // In range because node is 0 or a value this method returned below nodeCount_, and nodeCount_
    // × 6 never exceeds the file size.
    const std::size_t at = std::size_t(node) * 2 * kRecordBytes + (bit ? kRecordBytes : 0);
    // The three bytes are read least significant first.
    const std::uint32_t value = bytes_[at] | (bytes_[at + 1] << 8) | (std::uint32_t(bytes_[at + 2]) << 16);
    if (value < kCountryBegin && value >= nodeCount_) throw SrsError("GeoIP database is corrupt");
    return value;
}

std::string GeoIpLegacyDatabase::countryOf(const IpAddress& address) const {
    if (address.bitLength() != addressBits_) throw SrsError("address family does not match the database");
    std::uint32_t node = 0;
    for (int depth = 0; depth < addressBits_; ++depth) {
        const std::uint32_t value = record(node, address.bit(depth));
        // The & 0xFF keeps any leaf value inside the 256-entry table.
        if (value >= kCountryBegin) return kCountryCodes[(value - kCountryBegin) & 0xFF];
        node = value;
    }
    // Reached when every bit was consumed without meeting a leaf.
    throw SrsError("GeoIP database is corrupt");
}

std::vector<IpPrefix> GeoIpLegacyDatabase::prefixesOf(std::string_view countryCode) const {
    // std::find compares text, so the first entry equal to the code gives the leaf value that is
    // wanted.
    const auto found = std::find(kCountryCodes.begin(), kCountryCodes.end(), countryCode);
    if (found == kCountryCodes.end()) throw SrsError("unknown country code " + std::string(countryCode));
    const std::uint32_t wanted = kCountryBegin + std::uint32_t(found - kCountryCodes.begin());

    IpAddress root = addressBits_ == 32 ? *IpAddress::parse("0.0.0.0") : *IpAddress::parse("::");
    struct Pending {
        std::uint32_t node;
        IpPrefix prefix;
    };
    // A depth-first walk from the root, whose prefix has length 0; each entry pairs a node with
    // the prefix of the addresses that reach it.
    std::vector<Pending> stack{{0, {root, 0}}};
    std::vector<IpPrefix> prefixes;
    std::size_t visited = 0;
    while (!stack.empty()) {
        const Pending current = stack.back();
        stack.pop_back();
        // A tree visits each node once; more visits mean shared or looping records.
        if (++visited > nodeCount_) throw SrsError("GeoIP database is corrupt");
        for (const bool bit : {true, false}) {
            const std::uint32_t value = record(current.node, bit);
            // The child prefix sets the bit at the parent's length, the same position countryOf
            // reads at that depth, and is one bit longer.
            const IpPrefix child{current.prefix.address.withBit(current.prefix.length, bit),
                                 current.prefix.length + 1};
            if (value >= kCountryBegin) {
                // In the IPv6 database, leaves under the IPv4-carrying ranges are skipped, so only
                // IPv6 prefixes outside those ranges are listed.
                if (value == wanted && !(addressBits_ == 128 && isIpv4Copy(child))) prefixes.push_back(child);
            } else if (child.length == addressBits_) {
                throw SrsError("GeoIP database is corrupt");
            } else {
                stack.push_back({value, child});
            }
        }
    }
    // The stack yields prefixes in tree order, so sorting gives callers an order independent of
    // the tree's layout.
    std::sort(prefixes.begin(), prefixes.end());
    return prefixes;
}

}  // namespace ruleset
