/*
 * Encodes and decodes the binary rule-set file: "SRS", a version byte, then a zlib stream holding
 * the payload. The payload is a rule count and the rules. Each rule is a type byte, optional items
 * each tagged by an item byte (domain trie, keywords, regexes, address ranges), and a final byte
 * followed by the invert flag. Writing produces version 1; reading accepts versions 1 and 2 and
 * parses both the same way. Decoding checks each count against the bytes left before allocating,
 * and caps the inflated size.
 */
#include "srs_format.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "byte_reader.h"
#include "byte_writer.h"
#include "srs_error.h"
#include "succinct_trie.h"

namespace ruleset {

namespace {

constexpr std::array<std::uint8_t, 3> kMagic = {'S', 'R', 'S'};
constexpr std::uint8_t kWrittenVersion = 1;
constexpr std::uint8_t kNewestReadVersion = 2;

constexpr std::uint8_t kDefaultRule = 0;
// Only these item codes are written or read; any other code makes readRule throw.
constexpr std::uint8_t kItemDomain = 2;
constexpr std::uint8_t kItemDomainKeyword = 3;
constexpr std::uint8_t kItemDomainRegex = 4;
constexpr std::uint8_t kItemIpCidr = 6;
constexpr std::uint8_t kItemFinal = 0xFF;
constexpr std::uint8_t kIpSetVersion = 1;

// Real rule sets decompress to a few hundred kilobytes; the cap stops a small hostile file from
// inflating without end.
constexpr std::size_t kMaxPayloadSize = std::size_t(32) << 20;

void writeBitmap(ByteWriter& out, const std::vector<std::uint64_t>& words) {
    out.uvarint(words.size());
    for (const std::uint64_t word : words) out.uint64BigEndian(word);
}

void writeStrings(ByteWriter& out, std::uint8_t item, const std::vector<std::string>& values) {
    // An empty list writes no item, so a reader leaves that field empty.
    if (values.empty()) return;
    out.byte(item);
    out.uvarint(values.size());
    for (const std::string& value : values) out.string(value);
}

void writeRule(ByteWriter& out, const RuleSetRule& rule) {
    out.byte(kDefaultRule);
    if (!rule.domains.empty()) {
        out.byte(kItemDomain);
        out.byte(0);  // reserved
        // Names and suffixes are stored as a succinct trie of matcher keys; readDomainMatcher
        // rebuilds the DomainSet from the keys the trie yields.
        const SuccinctTrie trie = SuccinctTrie::build(rule.domains.matcherKeys());
        writeBitmap(out, trie.leaves);
        writeBitmap(out, trie.labelBitmap);
        out.string(trie.labels);
    }
    writeStrings(out, kItemDomainKeyword, rule.domainKeywords);
    writeStrings(out, kItemDomainRegex, rule.domainRegexes);
    if (!rule.ipRanges.empty()) {
        out.byte(kItemIpCidr);
        out.byte(kIpSetVersion);
        const auto& ranges = rule.ipRanges.ranges();
        // The range count is 8 bytes big-endian, unlike the varint counts of the other items, and
        // each address carries its own length of 4 or 16.
        out.uint64BigEndian(ranges.size());
        for (const IpRange& range : ranges) {
            out.uvarint(range.from.bytes().size());
            out.bytes(range.from.bytes());
            out.uvarint(range.to.bytes().size());
            out.bytes(range.to.bytes());
        }
    }
    out.byte(kItemFinal);
    // The invert flag is the byte right after the final marker.
    out.byte(rule.invert ? 1 : 0);
}

std::vector<std::uint64_t> readBitmap(ByteReader& in) {
    const std::uint64_t count = in.uvarint();
    // Checking before allocating makes a corrupt count fail fast: a count of 1000 with 100 bytes
    // left fails since 100 / 8 = 12.
    if (count > in.remaining() / 8) throw SrsError("unexpected end of data");
    std::vector<std::uint64_t> words(count);
    for (std::uint64_t& word : words) word = in.uint64BigEndian();
    return words;
}

std::string readString(ByteReader& in) {
    const auto bytes = in.bytes(in.uvarint());
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> readStrings(ByteReader& in) {
    const std::uint64_t count = in.uvarint();
    // Every string takes at least its one length byte.
    if (count > in.remaining()) throw SrsError("unexpected end of data");
    std::vector<std::string> values;
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) values.push_back(readString(in));
    return values;
}

DomainSet readDomainMatcher(ByteReader& in) {
    // The reserved layout byte must be 0, matching what writeRule emits.
    if (in.byte() != 0) throw SrsError("unknown domain matcher layout");
    SuccinctTrie trie;
    trie.leaves = readBitmap(in);
    trie.labelBitmap = readBitmap(in);
    trie.labels = readString(in);
    return DomainSet::fromMatcherKeys(trie.keys());
}

IpAddress readAddress(ByteReader& in) {
    const std::uint64_t length = in.uvarint();
    // The length is checked before bytes are taken, so a bad length reports its size instead of
    // reading on.
    if (length != 4 && length != 16) throw SrsError("address of " + std::to_string(length) + " bytes");
    return IpAddress::fromBytes(in.bytes(length));
}

IpRangeSet readIpSet(ByteReader& in) {
    if (in.byte() != kIpSetVersion) throw SrsError("unknown address set layout");
    const std::uint64_t count = in.uint64BigEndian();
    // Every range takes at least two length bytes and eight address bytes.
    if (count > in.remaining() / 10) throw SrsError("unexpected end of data");
    IpRangeSet set;
    for (std::uint64_t i = 0; i < count; ++i) {
        const IpAddress from = readAddress(in);
        const IpAddress to = readAddress(in);
        // addRange checks each pair's families and order; unsorted or overlapping ranges are
        // accepted and merged on first use.
        set.addRange(from, to);
    }
    return set;
}

RuleSetRule readRule(ByteReader& in) {
    const std::uint8_t type = in.byte();
    if (type != kDefaultRule) throw SrsError("unsupported rule type " + std::to_string(type));
    RuleSetRule rule;
    // Items may come in any order; a repeated item replaces the earlier value.
    while (true) {
        const std::uint8_t item = in.byte();
        switch (item) {
            case kItemDomain:
                rule.domains = readDomainMatcher(in);
                break;
            case kItemDomainKeyword:
                rule.domainKeywords = readStrings(in);
                break;
            case kItemDomainRegex:
                rule.domainRegexes = readStrings(in);
                break;
            case kItemIpCidr:
                rule.ipRanges = readIpSet(in);
                break;
            case kItemFinal: {
                const std::uint8_t invert = in.byte();
                if (invert > 1) throw SrsError("malformed invert flag");
                rule.invert = invert == 1;
                return rule;
            }
            default:
                throw SrsError("unsupported rule item " + std::to_string(item));
        }
    }
}

std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& payload) {
    // compressBound gives the worst-case size, and compress2 lowers size to the bytes actually
    // written.
    uLongf size = compressBound(payload.size());
    std::vector<std::uint8_t> compressed(size);
    if (compress2(compressed.data(), &size, payload.data(), payload.size(), Z_BEST_COMPRESSION) != Z_OK)
        throw SrsError("compression failed");
    compressed.resize(size);
    return compressed;
}

std::vector<std::uint8_t> inflate(std::span<const std::uint8_t> compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw SrsError("decompression failed");
    stream.next_in = const_cast<Bytef*>(compressed.data());
    // srsPayload has already checked that the size fits uInt.
    stream.avail_in = uInt(compressed.size());
    std::vector<std::uint8_t> payload;
    std::array<std::uint8_t, 65536> chunk;
    int status = Z_OK;
    // Inflates 64 KiB at a time while zlib reports Z_OK; input that ends before the stream end
    // leaves a status other than Z_STREAM_END and reads as truncated.
    while (status == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = uInt(chunk.size());
        status = ::inflate(&stream, Z_NO_FLUSH);
        payload.insert(payload.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        // The cap is checked after each chunk, so the payload may pass it by less than one chunk
        // before the loop stops.
        if (payload.size() > kMaxPayloadSize) status = Z_MEM_ERROR;
    }
    // The stream is always released before any throw.
    inflateEnd(&stream);
    if (status == Z_MEM_ERROR) throw SrsError("rule set too large");
    if (status != Z_STREAM_END) throw SrsError("compressed data is corrupt or truncated");
    return payload;
}

}  // namespace

std::vector<std::uint8_t> encodeSrsPayload(const RuleSet& ruleSet) {
    ByteWriter out;
    out.uvarint(ruleSet.rules.size());
    for (const RuleSetRule& rule : ruleSet.rules) writeRule(out, rule);
    return out.data();
}

std::vector<std::uint8_t> encodeSrs(const RuleSet& ruleSet) {
    std::vector<std::uint8_t> file(kMagic.begin(), kMagic.end());
    file.push_back(kWrittenVersion);
    // The magic and version go uncompressed; only the payload is deflated.
    const auto compressed = deflate(encodeSrsPayload(ruleSet));
    file.insert(file.end(), compressed.begin(), compressed.end());
    return file;
}

std::vector<std::uint8_t> srsPayload(std::span<const std::uint8_t> file) {
    if (file.size() < 4 || !std::equal(kMagic.begin(), kMagic.end(), file.begin()))
        throw SrsError("not a binary rule-set file");
    const std::uint8_t version = file[3];
    if (version < 1 || version > kNewestReadVersion)
        throw SrsError("unsupported rule-set version " + std::to_string(version));
    if (file.size() - 4 > std::numeric_limits<uInt>::max()) throw SrsError("rule set too large");
    return inflate(file.subspan(4));
}

RuleSet decodeSrs(std::span<const std::uint8_t> file) {
    const auto payload = srsPayload(file);
    ByteReader in(payload);
    const std::uint64_t count = in.uvarint();
    // Every rule takes at least its type, final and invert bytes.
    if (count > in.remaining() / 3) throw SrsError("unexpected end of data");
    RuleSet ruleSet;
    for (std::uint64_t i = 0; i < count; ++i) ruleSet.rules.push_back(readRule(in));
    // Bytes left after the counted rules make the file invalid rather than being ignored.
    if (!in.atEnd()) throw SrsError("unexpected data after the last rule");
    return ruleSet;
}

}  // namespace ruleset
