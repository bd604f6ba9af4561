// The rule-set reader. A file it reads is looked up in as the tunnel core routes by it, and its rules
// write out and read back the same. Nearly every change to a file breaks its zlib stream, so an input
// that does not begin with the magic "SRS" is taken as a version byte and the payload behind the stream,
// and compressed here into a file first.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "srs_error.h"
#include "srs_format.h"

namespace {

std::vector<std::uint8_t> fileAround(std::uint8_t version, std::span<const std::uint8_t> payload) {
    uLongf size = compressBound(payload.size());
    std::vector<std::uint8_t> file(4 + size);
    file[0] = 'S', file[1] = 'R', file[2] = 'S', file[3] = version;
    if (compress2(file.data() + 4, &size, payload.data(), payload.size(), Z_BEST_SPEED) != Z_OK) std::abort();
    file.resize(4 + size);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruleset;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data, size);
    const bool whole = size >= 3 && data[0] == 'S' && data[1] == 'R' && data[2] == 'S';
    const std::vector<std::uint8_t> file =
        whole ? std::vector<std::uint8_t>(input.begin(), input.end()) : fileAround(data[0], input.subspan(1));
    RuleSet rules;
    try {
        rules = decodeSrs(file);
    } catch (const SrsError&) {
        return 0;
    }
    rules.matchesDomain("www.example.cn");
    rules.matchesAddress(*IpAddress::parse("203.0.113.7"));
    if (decodeSrs(encodeSrs(rules)) != rules) std::abort();
    return 0;
}
