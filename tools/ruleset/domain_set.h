#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ruleset {

// The names a domain matcher of the rule-set format accepts: exact names, and endings that begin with a
// dot ("." + "example.com" matches every name below example.com). A domain_suffix without a leading dot
// ("example.com") stands for both the exact name and the dotted ending, which is how the format's
// version 1 stores it.
class DomainSet {
public:
    void addDomain(const std::string& name) { domains_.insert(name); }
    void addSuffix(const std::string& suffix);

    const std::set<std::string>& domains() const { return domains_; }
    // Each begins with a dot.
    const std::set<std::string>& dottedSuffixes() const { return dottedSuffixes_; }
    bool empty() const { return domains_.empty() && dottedSuffixes_.empty(); }
    // Names compare without regard to ASCII case, as DNS names do.
    bool matches(std::string_view name) const;
    static std::string lowerCase(std::string_view name);

    // The sorted keys of the succinct trie: reversed exact names and reversed "\r" + dotted endings.
    std::vector<std::string> matcherKeys() const;
    // Reads keys of version 1 ("\r" endings) and version 2 ("\n" roots); throws SrsError on any other.
    static DomainSet fromMatcherKeys(const std::vector<std::string>& keys);

    bool operator==(const DomainSet&) const = default;

private:
    std::set<std::string> domains_;
    std::set<std::string> dottedSuffixes_;
};

}  // namespace ruleset
