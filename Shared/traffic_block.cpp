#include "traffic_block.h"

#include <arpa/inet.h>

#include <cstring>

namespace traffic_block {

namespace {

// Private IPv4 ranges, link-local, multicast and the limited broadcast; IPv6 unique-local, link-local and
// multicast.
constexpr std::string_view localNetwork4 =
    "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, 255.255.255.255";
constexpr std::string_view localNetwork6 = "fc00::/7, fe80::/10, ff00::/8";

bool isIpv4(const std::string& address) {
    return address.find(':') == std::string::npos;
}

// "elements = { a, b }" for the addresses of one family, or nothing for an empty set.
std::string elementsOf(const std::vector<std::string>& servers, bool ipv4) {
    std::string list;
    for (const auto& server : servers) {
        const std::string address = *canonicalServerAddress(server);
        if (isIpv4(address) != ipv4) continue;
        list += (list.empty() ? "" : ", ") + address;
    }
    return list.empty() ? std::string() : " elements = { " + list + " };";
}

std::string tableHeader() {
    return "table " + std::string(tableFamily) + " " + std::string(tableName);
}

}  // namespace

std::optional<std::string> canonicalServerAddress(std::string_view text) {
    // inet_pton reads up to a NUL: a text with one inside would be judged by its first part only.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string copy(text);
    char canonical[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        const std::uint32_t host = ntohl(v4.s_addr);
        const std::uint32_t first = host >> 24;
        if (host == 0 || first == 127 || (first >= 224)) return std::nullopt;
        ::inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
        return std::string(canonical);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_MULTICAST(&v6))
            return std::nullopt;
        ::inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
        return std::string(canonical);
    }
    return std::nullopt;
}

std::optional<std::string> refusalOf(const Allowance& allowance) {
    if (allowance.servers.size() > maxServers)
        return "more than " + std::to_string(maxServers) + " server addresses";
    for (std::size_t i = 0; i < allowance.servers.size(); ++i)
        if (!canonicalServerAddress(allowance.servers[i]))
            return "server address " + std::to_string(i + 1) + " is not a unicast IPv4 or IPv6 address";
    return std::nullopt;
}

// The table is declared, deleted and declared again in one transaction: an earlier table goes and the new
// one takes its place at once, and without an earlier table the delete has one to act on.
//
// What the machine sends and what it forwards pass the same list of what may leave. Anything else is
// refused, not dropped: a dropped connect is retried for minutes, a refused one fails at once, so
// applications tell their users instead of hanging.
std::string rulesetText(const Allowance& allowance) {
    std::string text = tableHeader() + "\ndelete " + tableHeader() + "\n" + tableHeader() + " {\n";
    text += "\tset servers4 { type ipv4_addr;" + elementsOf(allowance.servers, true) + " }\n";
    text += "\tset servers6 { type ipv6_addr;" + elementsOf(allowance.servers, false) + " }\n";
    text +=
        "\tchain allowed {\n"
        "\t\toifname \"lo\" accept\n"
        // The tunnel core names its interface tunN; while it runs, this is the tunnel.
        "\t\toifname \"tun*\" accept\n"
        "\t\tip daddr @servers4 accept\n"
        "\t\tip6 daddr @servers6 accept\n"
        "\t\tudp sport 68 udp dport 67 accept\n"
        "\t\tudp sport 546 udp dport 547 accept\n"
        "\t\ticmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
        "nd-neighbor-advert, nd-redirect, mld2-listener-report } accept\n";
    if (allowance.localNetwork) {
        text += "\t\tip daddr { " + std::string(localNetwork4) + " } accept\n";
        text += "\t\tip6 daddr { " + std::string(localNetwork6) + " } accept\n";
    }
    text +=
        "\t}\n"
        "\tchain refused {\n"
        "\t\tmeta l4proto tcp reject with tcp reset\n"
        "\t\treject with icmpx type admin-prohibited\n"
        "\t}\n";
    for (const char* hook : {"output", "forward"})
        text += "\tchain " + std::string(hook) + " {\n\t\ttype filter hook " + hook +
                " priority filter; policy accept;\n\t\tjump allowed\n\t\tjump refused\n\t}\n";
    text += "}\n";
    return text;
}

std::string removalText() {
    return tableHeader() + "\ndelete " + tableHeader() + "\n";
}

}  // namespace traffic_block
