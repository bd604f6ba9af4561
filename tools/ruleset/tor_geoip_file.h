#pragma once

#include <string_view>

#include "ip_range_set.h"

namespace ruleset {

// Reads the country files Tor ships (Debian's tor-geoipdb: /usr/share/tor/geoip and geoip6), one range a
// line as "FIRST,LAST,CC": IPv4 ends as decimal integers, IPv6 ends as addresses; "#" starts a comment.
// Answers the ranges of one country (an upper-case two-letter code). Throws SrsError naming the line when
// a line is not of that shape.
IpRangeSet torGeoIpRanges(std::string_view text, std::string_view countryCode);

}  // namespace ruleset
