#pragma once

#include <stdexcept>
#include <string>

namespace ruleset {

// Any failure to read, write or compile a rule set; what() is a sentence fit for the user.
class SrsError : public std::runtime_error {
public:
    explicit SrsError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace ruleset
