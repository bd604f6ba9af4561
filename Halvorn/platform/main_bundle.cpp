/*
 * Looks a key up in the compiled-in text entries; the first match wins.
 */
#include "platform/main_bundle.h"

#include "halvorn_bundle_info.h"

std::optional<std::string> MainBundle::textValue(std::string_view key) {
    for (const auto& [entryKey, value] : halvorn_bundle_info::textEntries)
        if (entryKey == key) return std::string(value);
    return std::nullopt;
}
