/*
 * Reads the format's primitives from a borrowed span by moving one cursor, so successive calls
 * consume consecutive bytes. Every method ends in byte() or bytes(), and both check the remaining
 * length before touching the data.
 */
#include "byte_reader.h"

#include "srs_error.h"

namespace ruleset {

std::uint8_t ByteReader::byte() {
    if (atEnd()) throw SrsError("unexpected end of data");
    return data_[position_++];
}

// The value is little-endian base-128: each byte adds its low 7 bits at the next shift, and a byte
// below 0x80 ends it, so AC 02 gives 0x2C + (2 << 7) = 300.
std::uint64_t ByteReader::uvarint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const std::uint8_t b = byte();
        // The tenth byte may only carry the single remaining bit of a 64-bit value.
        if (shift == 63 && b > 1) throw SrsError("varint overflows 64 bits");
        value |= std::uint64_t(b & 0x7f) << shift;
        if (b < 0x80) return value;
    }
    throw SrsError("varint overflows 64 bits");
}

std::uint64_t ByteReader::uint64BigEndian() {
    std::uint64_t value = 0;
    for (const std::uint8_t b : bytes(8)) value = (value << 8) | b;
    return value;
}

// Comparing against remaining() cannot overflow the way position_ + count could, and a failed
// check leaves the cursor unmoved.
std::span<const std::uint8_t> ByteReader::bytes(std::uint64_t count) {
    if (count > remaining()) throw SrsError("unexpected end of data");
    const auto result = data_.subspan(position_, count);
    position_ += count;
    return result;
}

}  // namespace ruleset
