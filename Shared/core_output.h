#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What the tunnel core writes to its standard output and error, as the client (for a core it launched)
// and the helper (for its own) read it back after a failed start.
namespace core_output {

// How much of the end of the output is read for the reason: the FATAL line is the core's last word.
inline constexpr std::size_t tailLength = 64 * 1024;

// The core writes for as long as it runs: its output file is looked at this often and emptied once it
// has grown past the limit.
inline constexpr std::chrono::milliseconds sizeCheckPeriod{30'000};
inline constexpr std::size_t sizeLimit = 4 * 1024 * 1024;

// The reason of the last FATAL line in `output` ("start service: ..." from
// "FATAL[0000] start service: ..."), terminal colours removed; nothing when no FATAL line gives one.
std::optional<std::string> fatalReason(std::string_view output);

}  // namespace core_output
