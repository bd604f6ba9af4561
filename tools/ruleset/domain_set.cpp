/*
 * Keeps exact names and dot-led endings in two ordered sets, tests names against them, and
 * converts both sets to and from the trie keys of the rule-set file. Keys are reversed text, so
 * names sharing an ending share a key prefix. A leading label byte tells an ending from an exact
 * name.
 */
#include "domain_set.h"

#include <algorithm>

#include "srs_error.h"

namespace ruleset {

namespace {

// Labels the tunnel core puts in front of a name inside its trie keys.
constexpr char kSuffixLabel = '\r';
constexpr char kRootLabel = '\n';

std::string reversed(std::string_view text) {
    return {text.rbegin(), text.rend()};
}

}  // namespace

// A suffix that already starts with a dot is stored only as an ending. "example.com" is inserted
// as the exact name and as ".example.com"; repeats collapse in the sets.
void DomainSet::addSuffix(const std::string& suffix) {
    if (suffix.starts_with('.')) {
        dottedSuffixes_.insert(suffix);
    } else {
        domains_.insert(suffix);
        dottedSuffixes_.insert("." + suffix);
    }
}

std::string DomainSet::lowerCase(std::string_view name) {
    std::string lower(name);
    // Only A–Z change, and the unsigned char cast leaves bytes above 127 as they are.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return lower;
}

bool DomainSet::matches(std::string_view name) const {
    const std::string lower = lowerCase(name);
    if (domains_.contains(lower)) return true;
    // Each dot starts a candidate ending, so "a.b.com" tries ".b.com" and then ".com".
    for (std::size_t dot = lower.find('.'); dot != std::string::npos; dot = lower.find('.', dot + 1)) {
        if (dottedSuffixes_.contains(lower.substr(dot))) return true;
    }
    return false;
}

std::vector<std::string> DomainSet::matcherKeys() const {
    std::vector<std::string> keys;
    keys.reserve(domains_.size() + dottedSuffixes_.size());
    for (const std::string& name : domains_) keys.push_back(reversed(name));
    for (const std::string& suffix : dottedSuffixes_) keys.push_back(reversed(kSuffixLabel + suffix));
    std::sort(keys.begin(), keys.end());
    return keys;
}

DomainSet DomainSet::fromMatcherKeys(const std::vector<std::string>& keys) {
    DomainSet set;
    for (const std::string& key : keys) {
        const std::string name = reversed(key);
        if (name.empty()) throw SrsError("empty domain key");
        // A "\r" key needs a dot and at least one more byte, so "\r." alone is malformed. A "\n"
        // key holds a bare suffix, which addSuffix expands into the exact name plus its ending.
        if (name[0] == kSuffixLabel && name.size() > 2 && name[1] == '.') {
            set.dottedSuffixes_.insert(name.substr(1));
        } else if (name[0] == kRootLabel && name.size() > 1 && name[1] != '.') {
            set.addSuffix(name.substr(1));
        } else if (name[0] != kSuffixLabel && name[0] != kRootLabel) {
            set.domains_.insert(name);
        } else {
            throw SrsError("malformed domain key");
        }
    }
    return set;
}

}  // namespace ruleset
