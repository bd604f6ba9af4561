#include "platform/process_start_time.h"

#include <fstream>
#include <sstream>

std::optional<std::string> processStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The name in parentheses may hold spaces; the fields after its closing parenthesis are plain.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int number = 3; fields >> field; ++number) {
        if (number == 3 && field == "Z") return std::nullopt;  // ended already, only not yet reaped
        if (number == 22) return field;
    }
    return std::nullopt;
}
