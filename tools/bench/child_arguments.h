#pragma once

#include <string_view>

// The value that follows `name` on the command line, or null. A benchmark runs each measured program
// as a child process of its own ("--child MODE" and a few options), read before any Qt application
// exists.
inline const char* argumentAfter(int argc, char** argv, std::string_view name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (name == argv[i]) return argv[i + 1];
    return nullptr;
}
