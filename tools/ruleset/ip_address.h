#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ruleset {

// An IPv4 or IPv6 address. Addresses order IPv4 before IPv6 and then by value, which is the order the
// rule-set format keeps its ranges in.
class IpAddress {
public:
    enum class Family : std::uint8_t { v4, v6 };

    IpAddress() = default;
    // 4 bytes give an IPv4 address and 16 bytes an IPv6 one; any other length throws SrsError.
    static IpAddress fromBytes(std::span<const std::uint8_t> bytes);
    static std::optional<IpAddress> parse(std::string_view text);

    Family family() const { return family_; }
    int bitLength() const { return family_ == Family::v4 ? 32 : 128; }
    std::span<const std::uint8_t> bytes() const { return {bytes_.data(), std::size_t(bitLength() / 8)}; }
    std::string toString() const;

    // Bit i counted from the most significant end.
    bool bit(int i) const { return (bytes_[i / 8] >> (7 - i % 8)) & 1; }
    IpAddress withBit(int i, bool value) const;
    // The first (ones == false) or last (ones == true) address of the prefix of the given length.
    IpAddress withHostBits(int prefixLength, bool ones) const;
    bool isLast() const { return *this == withHostBits(0, true); }
    // The following address; not defined for the last address of the family.
    IpAddress next() const;

    auto operator<=>(const IpAddress&) const = default;

private:
    Family family_ = Family::v4;
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace ruleset
