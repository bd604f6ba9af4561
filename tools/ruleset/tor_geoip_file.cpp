/*
 * Parses Tor's geoip text into an IpRangeSet holding only the ranges of one country code. Lines
 * are split by hand, and rangeEnd turns each end into an IpAddress. Each matching line then goes
 * to IpRangeSet::addRange.
 */
#include "tor_geoip_file.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "srs_error.h"

namespace ruleset {

namespace {

// An end with ':' is parsed as an IPv6 address. Otherwise it must be a whole unsigned decimal that
// fits 32 bits, laid out big-endian: 16777216 gives bytes 1, 0, 0, 0.
std::optional<IpAddress> rangeEnd(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return IpAddress::parse(text);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    const std::array<std::uint8_t, 4> bytes{std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                                            std::uint8_t(value >> 8), std::uint8_t(value)};
    return IpAddress::fromBytes(bytes);
}

}  // namespace

IpRangeSet torGeoIpRanges(std::string_view text, std::string_view countryCode) {
    IpRangeSet ranges;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // Counts every line, blank and comment lines included, so the number in errors is the
        // line's place in the file.
        ++lineNumber;
        // Accepts CRLF line endings.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        const std::size_t first = line.find(',');
        const std::size_t second = first == std::string_view::npos ? first : line.find(',', first + 1);
        const auto bad = [&] {
            return SrsError("line " + std::to_string(lineNumber) + ": not FIRST,LAST,CC");
        };
        if (second == std::string_view::npos) throw bad();
        const auto from = rangeEnd(line.substr(0, first));
        const auto to = rangeEnd(line.substr(first + 1, second - first - 1));
        // Everything after the second comma; a third comma makes it longer than two characters,
        // and the line is rejected.
        const std::string_view code = line.substr(second + 1);
        if (!from || !to || code.size() != 2) throw bad();
        // Lines of other countries are still checked for shape before being skipped. The code must
        // match countryCode byte for byte, so case matters.
        if (code != countryCode) continue;
        try {
            ranges.addRange(*from, *to);
        } catch (const SrsError& error) {
            throw SrsError("line " + std::to_string(lineNumber) + ": " + error.what());
        }
    }
    return ranges;
}

}  // namespace ruleset
