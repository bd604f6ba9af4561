#pragma once

#include <optional>
#include <string>
#include <string_view>

// The helper's bundle information, compiled in from Halvorn/Info.plist.in.
class MainBundle {
public:
    // The value of `key` when the information holds it as text; none when it is missing or not text.
    static std::optional<std::string> textValue(std::string_view key);
    static std::optional<std::string> bundleIdentifier() { return textValue("CFBundleIdentifier"); }
};
