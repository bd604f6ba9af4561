/*
 * Builds, parses, prints and steps IPv4 and IPv6 addresses kept in a 16-byte array, of which an
 * IPv4 address uses only the first 4 bytes. Text conversion goes through the platform's inet_pton
 * and inet_ntop. The bit helpers let range code find a prefix's first and last address and the
 * address after a range end.
 */
#include "ip_address.h"

#include <arpa/inet.h>

#include "srs_error.h"

namespace ruleset {

IpAddress IpAddress::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 4 && bytes.size() != 16)
        throw SrsError("address of " + std::to_string(bytes.size()) + " bytes");
    IpAddress address;
    address.family_ = bytes.size() == 4 ? Family::v4 : Family::v6;
    std::copy(bytes.begin(), bytes.end(), address.bytes_.begin());
    return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string terminated(text);
    std::array<std::uint8_t, 16> buffer{};
    if (inet_pton(AF_INET, terminated.c_str(), buffer.data()) == 1)
        return fromBytes(std::span(buffer.data(), 4));
    if (inet_pton(AF_INET6, terminated.c_str(), buffer.data()) == 1) return fromBytes(buffer);
    return std::nullopt;
}

std::string IpAddress::toString() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family_ == Family::v4 ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
    return text;
}

IpAddress IpAddress::withBit(int i, bool value) const {
    IpAddress result = *this;
    // Bit 10, for example, is byte 1 with mask 0x20.
    const std::uint8_t mask = std::uint8_t(0x80 >> (i % 8));
    result.bytes_[i / 8] = value ? (result.bytes_[i / 8] | mask) : (result.bytes_[i / 8] & ~mask);
    return result;
}

IpAddress IpAddress::withHostBits(int prefixLength, bool ones) const {
    IpAddress result = *this;
    for (int i = prefixLength; i < bitLength(); ++i) {
        // A whole byte is set at once when i is byte-aligned and the byte lies fully inside the
        // address. For IPv4 with prefixLength 20, bits 20 to 23 go one by one, then byte 3 is set
        // at i = 24 and i jumps to 31.
        if (i % 8 == 0 && i + 8 <= bitLength()) {
            result.bytes_[i / 8] = ones ? 0xff : 0x00;
            i += 7;
        } else {
            result = result.withBit(i, ones);
        }
    }
    return result;
}

IpAddress IpAddress::next() const {
    IpAddress result = *this;
    for (int i = bitLength() / 8 - 1; i >= 0; --i) {
        if (++result.bytes_[i] != 0) break;
    }
    return result;
}

}  // namespace ruleset
