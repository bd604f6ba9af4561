#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ruleset {

// Appends the primitive values of the binary rule-set format to a growing buffer.
class ByteWriter {
public:
    void byte(std::uint8_t value) { data_.push_back(value); }
    void uvarint(std::uint64_t value);
    void uint64BigEndian(std::uint64_t value);
    void bytes(std::span<const std::uint8_t> values) {
        data_.insert(data_.end(), values.begin(), values.end());
    }
    // A length-prefixed text: uvarint byte count, then the bytes.
    void string(std::string_view text);

    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
};

}  // namespace ruleset
