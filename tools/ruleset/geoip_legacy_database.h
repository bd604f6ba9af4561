#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ip_range_set.h"

namespace ruleset {

// A country database in the legacy GeoIP binary format (GeoIP.dat for IPv4, GeoIPv6.dat for IPv6): a
// binary tree walked from the address's most significant bit, each node two 3-byte little-endian records
// (bit 0, bit 1); a record at or above 16776960 is a leaf holding that value minus 16776960 as a country
// index. The database type follows three 0xFF bytes within the file's last 20 bytes.
class GeoIpLegacyDatabase {
public:
    // Throws SrsError when the bytes are not a country database of either family.
    explicit GeoIpLegacyDatabase(std::vector<std::uint8_t> bytes);

    int addressBits() const { return addressBits_; }
    // The two-letter code of the address's country, "--" when the database does not know it.
    std::string countryOf(const IpAddress& address) const;
    // Every prefix the database gives the country (an upper-case two-letter code). The IPv6 database
    // repeats the IPv4 table inside ::/96, ::ffff:0:0/96 and 2002::/16; those copies are left out.
    std::vector<IpPrefix> prefixesOf(std::string_view countryCode) const;

private:
    std::uint32_t record(std::uint32_t node, bool bit) const;

    std::vector<std::uint8_t> bytes_;
    int addressBits_ = 32;
    std::uint32_t nodeCount_ = 0;
};

}  // namespace ruleset
