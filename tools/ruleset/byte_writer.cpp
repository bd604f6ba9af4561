/*
 * Encodes the same primitives ByteReader decodes, appending each one to the buffer in call order.
 */
#include "byte_writer.h"

namespace ruleset {

// The low 7 bits go first, with the high bit set on every byte but the last, so 300 becomes AC 02.
void ByteWriter::uvarint(std::uint64_t value) {
    while (value >= 0x80) {
        byte(std::uint8_t(value) | 0x80);
        value >>= 7;
    }
    byte(std::uint8_t(value));
}

void ByteWriter::uint64BigEndian(std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) byte(std::uint8_t(value >> shift));
}

void ByteWriter::string(std::string_view text) {
    uvarint(text.size());
    data_.insert(data_.end(), text.begin(), text.end());
}

}  // namespace ruleset
