#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Runs a program of the helper's own choosing (root's tunnel core for its "version", iproute2) with a
// clean environment and answers its exit code and standard output, or nothing when it could not be run
// or did not end within `limit` (it is killed then).
struct CommandOutput {
    int exitCode = -1;
    std::string output;
};

std::optional<CommandOutput> runCommand(const std::string& path, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit);
