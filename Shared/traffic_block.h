#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The firewall table that keeps traffic from leaving outside the tunnel while the user wants it blocked.
// One table of our own, `inet tunvexa_block`, replaced and removed as a whole in one nft transaction, so
// that there is never a moment with half a ruleset, and nothing else in the system's firewall is touched.
//
// What may leave: the tunnel's own interfaces, loopback, the proxy servers given, DHCP and neighbour
// discovery, and with `localNetwork` the private, link-local and multicast ranges. The text is fixed
// here; the only values put into it are addresses that parsed as IPv4 or IPv6 and are written back in
// their canonical numeric form, so nothing a caller sends reaches nft as text of its own.
namespace traffic_block {

inline constexpr std::string_view tableFamily = "inet";
inline constexpr std::string_view tableName = "tunvexa_block";
// More servers than any account holds; a list past it is not one of ours.
inline constexpr std::size_t maxServers = 8192;

struct Allowance {
    std::vector<std::string> servers;
    bool localNetwork = false;
};

// `text` as nft must read it, when it is a single IPv4 or IPv6 address that may be a server's (not
// unspecified, not loopback, not multicast); none otherwise.
std::optional<std::string> canonicalServerAddress(std::string_view text);

// The reason `allowance` cannot be turned into rules, naming the first address refused; none when it can.
std::optional<std::string> refusalOf(const Allowance& allowance);

// The whole `nft -f` input that puts the table in place (replacing an earlier one in the same
// transaction). The allowance must have passed refusalOf.
std::string rulesetText(const Allowance& allowance);

// The `nft -f` input that removes the table, and succeeds when there is none.
std::string removalText();

}  // namespace traffic_block
