#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a tunnel-core build says about itself in "sing-box version", and what that means for the
// configuration document the client writes (made for release 1.10): which tun stack it runs,
// which opt-in variables a newer release needs to still read the document's older fields, and which
// releases cannot read it at all. The client decides this for a core it launches itself, the root
// helper for its own installed core, each from the output of the binary it is about to run.
namespace core_release {

struct Build {
    std::string version;            // "1.10.7", "1.12.0-beta.3"; "unknown" for a build without one
    std::vector<std::string> tags;  // build tags, empty when the build lists none
    bool hasTag(std::string_view tag) const;
};

// Reads the output of "sing-box version": a first line "sing-box version V", then among others a line
// "Tags: a,b,c" (missing for a build made without tags). Nothing when the first line is not of that form.
std::optional<Build> parseVersionOutput(std::string_view output);

struct Fit {
    // Set when the document cannot run on this build; says why, naming the release.
    std::optional<std::string> refusal;
    // The tun stack the document runs with: "system" on every build.
    std::string stack;
    // "NAME=true" settings the release needs in its environment to read the document's older fields.
    std::vector<std::string> environment;
};
Fit fitFor(const Build& build);

// `document` with every tun inbound's "stack" set to `stack`, everything else kept as it was, in its
// order. Raises std::invalid_argument when the document is not a JSON object.
std::string withTunStack(const std::string& document, std::string_view stack);

}  // namespace core_release
