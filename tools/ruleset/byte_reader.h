#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ruleset {

// Bounds-checked reading of the primitive values of the binary rule-set format. Every read past the end
// throws SrsError, so a truncated or hostile file can never make a decoder read outside its buffer.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t byte();
    std::uint64_t uvarint();
    std::uint64_t uint64BigEndian();
    std::span<const std::uint8_t> bytes(std::uint64_t count);

    std::size_t remaining() const { return data_.size() - position_; }
    bool atEnd() const { return position_ == data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace ruleset
