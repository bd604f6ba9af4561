/*
 * Finds why the tunnel core failed from its output. Lines are scanned from the last one backwards,
 * and colour sequences are stripped from each. The reason is the trimmed text after the first
 * "FATAL" in the first line that yields any, with an all-digit bracket right after "FATAL"
 * dropped.
 */
#include "core_output.h"

#include <algorithm>
#include <cctype>

namespace core_output {

namespace {

// The line without its terminal colour sequences (ESC '[' digits and ';' 'm').
std::string withoutColours(std::string_view line) {
    std::string plain;
    plain.reserve(line.size());
    for (std::size_t at = 0; at < line.size(); ++at) {
        // ESC '[' begins a candidate sequence; it is dropped only if digits and semicolons are
        // followed by 'm', so "ESC[0mFATAL" becomes "FATAL". Otherwise the bytes are kept as they
        // are.
        if (line[at] == '\x1b' && at + 1 < line.size() && line[at + 1] == '[') {
            std::size_t end = at + 2;
            while (end < line.size() &&
                   (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == ';'))
                ++end;
            if (end < line.size() && line[end] == 'm') {
                at = end;
                continue;
            }
        }
        plain += line[at];
    }
    return plain;
}

std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The text after "FATAL" and its optional "[elapsed]" in `line`, when the line has one.
std::optional<std::string> reasonIn(std::string_view line) {
    const auto fatal = line.find("FATAL");
    if (fatal == std::string_view::npos) return std::nullopt;
    // 5 is the length of "FATAL", so `rest` starts right after the word.
    std::string_view rest = line.substr(fatal + 5);
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        // The bracket counts as elapsed time only with at least one character inside, all of them
        // digits. "[0000]" is dropped, while "[x]" or "[]" stays as part of the reason.
        const bool elapsed =
            close != std::string_view::npos && close > 1 &&
            std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(close),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
        if (elapsed) rest.remove_prefix(close + 1);
    }
    rest = trimmed(rest);
    // A FATAL line with nothing after it gives no reason, and the search goes on to earlier lines.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

}  // namespace

std::optional<std::string> fatalReason(std::string_view output) {
    while (!output.empty()) {
        // Taking the text after the last newline gives the last line first; a trailing newline
        // makes that line empty, which yields nothing and moves the search back.
        const auto newline = output.rfind('\n');
        const std::string_view line = newline == std::string_view::npos ? output : output.substr(newline + 1);
        if (auto reason = reasonIn(withoutColours(line))) return reason;
        if (newline == std::string_view::npos) break;
        output = output.substr(0, newline);
    }
    return std::nullopt;
}

}  // namespace core_output
