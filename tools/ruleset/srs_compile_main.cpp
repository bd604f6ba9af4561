// srs-compile: builds the tunnel core's binary rule-set files from our source lists, prints existing
// rule-set files as source lists, and derives a country's source list from Tor's country files.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "source_list.h"
#include "srs_error.h"
#include "srs_format.h"
#include "tor_geoip_file.h"

namespace {

// Printed when the arguments match none of these forms, and main then returns 2.
constexpr const char* kUsage =
    "usage: srs-compile SOURCE.txt OUTPUT.srs         compile a source list\n"
    "       srs-compile --dump FILE.srs               print a rule-set file as a source list\n"
    "       srs-compile --check FILE.srs              read a rule-set file and count its entries\n"
    "       srs-compile --geoip CODE FILE...          print a country's ranges from Tor's country files\n"
    "                                                 (/usr/share/tor/geoip, /usr/share/tor/geoip6)\n";

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ruleset::SrsError("cannot open " + path);
    // The extra parentheses keep this a variable definition rather than a function declaration.
    // Only bad() is checked afterwards because reaching end of file sets the other flags.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ruleset::SrsError("cannot read " + path);
    return bytes;
}

// Writes beside the target and renames, so a failed run never leaves a truncated file that a build
// would take as up to date.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Closing before the check lets a failed final flush show in the stream state.
        out.close();
        if (!out) {
            // Removing the partial temporary keeps no half-written file around.
            std::filesystem::remove(temporary);
            throw ruleset::SrsError("cannot write " + path);
        }
    }
    // The rename replaces an existing target; a failure throws std::filesystem::filesystem_error,
    // which main reports like any other error.
    std::filesystem::rename(temporary, path);
}

void compile(const std::string& sourcePath, const std::string& outputPath) {
    const auto text = readFile(sourcePath);
    ruleset::RuleSet ruleSet;
    try {
        // The bytes are viewed as text without copying; parse errors gain the source path as a
        // prefix.
        ruleSet = ruleset::parseSourceList(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const ruleset::SrsError& error) {
        throw ruleset::SrsError(sourcePath + ": " + error.what());
    }
    writeFile(outputPath, ruleset::encodeSrs(ruleSet));
}

ruleset::RuleSet decodeFile(const std::string& path) {
    try {
        // Any SrsError from reading or decoding is reported with the file's path in front.
        return ruleset::decodeSrs(readFile(path));
    } catch (const ruleset::SrsError& error) {
        throw ruleset::SrsError(path + ": " + error.what());
    }
}

void check(const std::string& path) {
    std::size_t domains = 0, suffixes = 0, ranges = 0, others = 0;
    const ruleset::RuleSet ruleSet = decodeFile(path);
    for (const ruleset::RuleSetRule& rule : ruleSet.rules) {
        domains += rule.domains.domains().size();
        // Dotted suffixes are counted as endings; a name written as domain_suffix is counted both
        // as a name and as an ending.
        suffixes += rule.domains.dottedSuffixes().size();
        ranges += rule.ipRanges.ranges().size();
        others += rule.domainKeywords.size() + rule.domainRegexes.size();
    }
    std::cout << path << ": " << ruleSet.rules.size() << " rules, " << domains << " names, " << suffixes
              << " endings, " << others << " keywords and patterns, " << ranges << " address ranges\n";
}

void geoip(const std::string& countryCode, const std::vector<std::string>& paths) {
    ruleset::IpRangeSet ranges;
    for (const std::string& path : paths) {
        const auto bytes = readFile(path);
        try {
            const auto found = ruleset::torGeoIpRanges(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), countryCode);
            // Ranges from all files build one set, so an IPv4 and an IPv6 file combine and
            // touching ranges merge.
            for (const auto& range : found.ranges()) ranges.addRange(range.from, range.to);
        } catch (const ruleset::SrsError& error) {
            throw ruleset::SrsError(path + ": " + error.what());
        }
    }
    ruleset::RuleSetRule rule;
    // A single non-inverted rule, so formatSourceList writes no header line.
    rule.ipRanges = ranges;
    ruleset::RuleSet ruleSet;
    ruleSet.rules.push_back(std::move(rule));
    std::cout << ruleset::formatSourceList(ruleSet);
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is dropped; each form is then chosen by the count and the first argument.
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "--dump") {
            std::cout << ruleset::formatSourceList(decodeFile(args[1]));
        } else if (args.size() == 2 && args[0] == "--check") {
            check(args[1]);
        } else if (args.size() >= 3 && args[0] == "--geoip") {
            geoip(args[1], {args.begin() + 2, args.end()});
        } else if (args.size() == 2 && !args[0].starts_with("--")) {
            compile(args[0], args[1]);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    } catch (const std::exception& error) {
        std::cerr << "srs-compile: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
