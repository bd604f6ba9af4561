/*
 * Reads the line-based source list into a single rule and writes rule sets back as text. Each line
 * loses its comment and surrounding blanks, is split into a kind and one value, and goes to
 * addEntry. addEntry checks names and prefixes before adding them to the rule's domain set,
 * keyword or regex list, or range set. Errors are rethrown with the line number. Formatting writes
 * each rule's names, suffixes, keywords, regexes and the fewest prefixes covering its ranges.
 */
#include "source_list.h"

#include <charconv>

#include "srs_error.h"

namespace ruleset {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == text.npos) return {};
    // Carriage returns count as blanks, so CRLF files read like LF files.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Letters, digits, hyphens and underscores in non-empty dot-separated labels; a suffix may start with a
// dot. Anything else (a control byte in particular) would change what the trie keys mean.
std::string validName(std::string_view value, bool mayStartWithDot) {
    const std::string name = DomainSet::lowerCase(value);
    std::string_view labels = name;
    // The dot is skipped only for checking: the returned name keeps it, and the 253-byte limit
    // counts it.
    if (mayStartWithDot && labels.starts_with('.')) labels.remove_prefix(1);
    if (labels.empty() || name.size() > 253) throw SrsError("not a domain name: " + std::string(value));
    bool labelStart = true;
    for (const char c : labels) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        // A dot at a label start, that is leading or doubled as in "a..b", is not in ok and so
        // throws, and a trailing dot is caught after the loop.
        if (c == '.' && !labelStart) {
            labelStart = true;
        } else if (ok) {
            labelStart = false;
        } else {
            throw SrsError("not a domain name: " + std::string(value));
        }
    }
    if (labelStart) throw SrsError("not a domain name: " + std::string(value));
    return name;
}

IpPrefix parsePrefix(std::string_view value) {
    const auto slash = value.find('/');
    const auto address = IpAddress::parse(value.substr(0, slash));
    if (!address) throw SrsError("not an address: " + std::string(value));
    // Without a slash the length is the full bit length, so a bare address is a /32 or /128.
    IpPrefix prefix{*address, address->bitLength()};
    if (slash != value.npos) {
        const std::string_view digits = value.substr(slash + 1);
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), prefix.length);
        // from_chars must consume every digit, so "24x" fails and "/" with nothing after it fails
        // on digits.empty().
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
            prefix.length < 0 || prefix.length > address->bitLength())
            throw SrsError("not a prefix length: " + std::string(value));
    }
    if (address->withHostBits(prefix.length, false) != *address)
        throw SrsError("address has bits set past the prefix length: " + std::string(value));
    return prefix;
}

void addEntry(RuleSetRule& rule, std::string_view kind, std::string_view value) {
    if (kind == "domain") {
        rule.domains.addDomain(validName(value, false));
    } else if (kind == "domain_suffix") {
        rule.domains.addSuffix(validName(value, true));
    } else if (kind == "domain_keyword") {
        rule.domainKeywords.push_back(DomainSet::lowerCase(value));
    } else if (kind == "domain_regex") {
        // Regular expressions are stored as written, neither lower-cased nor checked.
        rule.domainRegexes.emplace_back(value);
    } else if (kind == "ip_cidr") {
        rule.ipRanges.addPrefix(parsePrefix(value));
    } else {
        throw SrsError("unknown kind \"" + std::string(kind) + "\"");
    }
}

}  // namespace

RuleSet parseSourceList(std::string_view text) {
    RuleSetRule rule;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A last line without a newline is still read.
        text = newline == text.npos ? std::string_view() : text.substr(newline + 1);
        // A "#" anywhere ends the line, so no value can contain one.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const auto gap = line.find_first_of(" \t");
        const std::string_view value = gap == line.npos ? std::string_view() : trim(line.substr(gap));
        try {
            // The value is everything after the first blank, so "domain a b" fails because the
            // value holds a blank.
            if (value.empty() || value.find_first_of(" \t") != value.npos)
                throw SrsError("expected a kind and one value");
            addEntry(rule, line.substr(0, gap), value);
        } catch (const SrsError& error) {
            throw SrsError("line " + std::to_string(lineNumber) + ": " + error.what());
        }
    }
    // A list with only comments and blank lines yields no rule.
    if (rule.empty()) throw SrsError("the source list has no entries");
    RuleSet ruleSet;
    ruleSet.rules.push_back(std::move(rule));
    return ruleSet;
}

std::string formatSourceList(const RuleSet& ruleSet) {
    std::string text;
    for (std::size_t i = 0; i < ruleSet.rules.size(); ++i) {
        const RuleSetRule& rule = ruleSet.rules[i];
        if (ruleSet.rules.size() > 1 || rule.invert)
            text += "# rule " + std::to_string(i + 1) + (rule.invert ? " (inverted)" : "") + "\n";
        const auto& suffixes = rule.domains.dottedSuffixes();
        for (const std::string& name : rule.domains.domains()) {
            // A name that is also a dotted suffix is written once as domain_suffix, which covers
            // both: domain "a.com" plus suffix ".a.com" gives "domain_suffix a.com".
            text += (suffixes.contains("." + name) ? "domain_suffix " : "domain ") + name + "\n";
        }
        for (const std::string& suffix : suffixes) {
            // Suffixes already written through their bare name are skipped; the rest keep their
            // leading dot, as in "domain_suffix .b.com".
            if (!rule.domains.domains().contains(suffix.substr(1))) text += "domain_suffix " + suffix + "\n";
        }
        for (const std::string& keyword : rule.domainKeywords) text += "domain_keyword " + keyword + "\n";
        for (const std::string& regex : rule.domainRegexes) text += "domain_regex " + regex + "\n";
        // Ranges are written as the fewest covering prefixes, not as from-to pairs.
        for (const IpPrefix& prefix : rule.ipRanges.toPrefixes()) {
            text += "ip_cidr " + prefix.address.toString() + "/" + std::to_string(prefix.length) + "\n";
        }
    }
    return text;
}

}  // namespace ruleset
