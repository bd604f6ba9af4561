#include "core_release.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace core_release {

namespace {

constexpr std::string_view versionLead = "sing-box version ";
constexpr std::string_view tagsLead = "Tags: ";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        result.push_back(trimmed(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

// Major and minor of "1.12.0-beta.3"; nothing for a version that does not start with them.
std::optional<std::pair<int, int>> majorMinor(std::string_view version) {
    int major = 0, minor = 0;
    const char* end = version.data() + version.size();
    auto [afterMajor, majorError] = std::from_chars(version.data(), end, major);
    if (majorError != std::errc() || afterMajor == end || *afterMajor != '.') return std::nullopt;
    auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
    if (minorError != std::errc()) return std::nullopt;
    return std::pair{major, minor};
}

}  // namespace

bool Build::hasTag(std::string_view tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

std::optional<Build> parseVersionOutput(std::string_view output) {
    const auto all = lines(output);
    if (all.empty() || all.front().substr(0, versionLead.size()) != versionLead) return std::nullopt;
    Build build;
    build.version = std::string(trimmed(all.front().substr(versionLead.size())));
    if (build.version.empty()) return std::nullopt;
    for (const auto line : all) {
        if (line.substr(0, tagsLead.size()) != tagsLead) continue;
        std::string_view list = line.substr(tagsLead.size());
        while (!list.empty()) {
            const auto comma = list.find(',');
            const auto tag = trimmed(list.substr(0, comma));
            if (!tag.empty()) build.tags.emplace_back(tag);
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    }
    return build;
}

Fit fitFor(const Build& build) {
    Fit fit;
    // Not gvisor, even where the build has it: when the server's dial fails, the gvisor stack has already
    // completed the application's handshake and never closes that connection, so a request through a
    // server that is down hangs until the application gives up. The system stack (and mixed, which takes
    // TCP through it) resets it as soon as the dial fails, carries as much, and needs no build tag.
    fit.stack = "system";
    const auto release = majorMinor(build.version);
    // A build that names no release (made from a source tree without its version) is given the benefit
    // of the doubt: it reports its own errors when it starts.
    if (!release) return fit;
    const auto [major, minor] = *release;
    const auto range = " (releases 1.8 to 1.12 can run it)";
    if (major < 1 || (major == 1 && minor < 8)) {
        fit.refusal = "sing-box " + build.version + " is too old for the tunnel configuration" + range;
    } else if (major > 1 || minor >= 13) {
        fit.refusal = "sing-box " + build.version + " no longer reads the tunnel configuration" + range;
    } else if (minor >= 11) {
        // The tun address fields and the special outbounds were removed from the default reading in
        // these releases, each behind a variable that brings them back.
        fit.environment.push_back("ENABLE_DEPRECATED_TUN_ADDRESS_X=true");
        if (minor >= 12) fit.environment.push_back("ENABLE_DEPRECATED_SPECIAL_OUTBOUNDS=true");
    }
    return fit;
}

std::string withTunStack(const std::string& document, std::string_view stack) {
    nlohmann::ordered_json root;
    try {
        root = nlohmann::ordered_json::parse(document);
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string("the tunnel configuration is not JSON: ") + e.what());
    }
    if (!root.is_object()) throw std::invalid_argument("the tunnel configuration is not a JSON object");
    const auto inbounds = root.find("inbounds");
    if (inbounds == root.end() || !inbounds->is_array()) return document;
    bool changed = false;
    for (auto& inbound : *inbounds) {
        if (!inbound.is_object() || inbound.value("type", "") != "tun") continue;
        if (inbound.value("stack", "") == stack) continue;
        inbound["stack"] = std::string(stack);
        changed = true;
    }
    return changed ? root.dump() : document;
}

}  // namespace core_release
