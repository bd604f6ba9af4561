/*
 * Sends each message to syslog under the daemon facility and, when running in the foreground, also
 * to standard error. Control characters are escaped first, so one message always stays one line.
 * Syslog is opened once, on the first call, and writes to standard error are serialized by a lock,
 * so lines from several threads do not interleave.
 */
#include "platform/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

bool logToStandardError() {
    // When set, the variable decides: exactly "1" turns standard error on, any other value turns
    // it off even on a terminal.
    const char* flag = std::getenv("HALVORN_LOG_STDERR");
    if (flag != nullptr) return std::strcmp(flag, "1") == 0;
    return ::isatty(STDERR_FILENO) == 1;
}

std::string escapeControlCharacters(const std::string& line) {
    std::string escaped;
    escaped.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL become \xHH, for example a newline 0x0a becomes "\x0a"; bytes
        // from 0x80 upward pass unchanged.
        if (byte >= 0x20 && byte != 0x7f) {
            escaped.push_back(c);
            continue;
        }
        static constexpr char digits[] = "0123456789abcdef";
        escaped += "\\x";
        escaped.push_back(digits[byte >> 4]);
        escaped.push_back(digits[byte & 0xf]);
    }
    return escaped;
}

int syslogLevel(LogPriority priority) {
    switch (priority) {
        case LogPriority::error:
            return LOG_ERR;
        case LogPriority::warning:
            return LOG_WARNING;
        case LogPriority::info:
            break;
    }
    return LOG_INFO;
}

}  // namespace

void systemLog(LogPriority priority, const std::string& text) {
    const std::string line = escapeControlCharacters(text);
    static std::once_flag opened;
    // Decided on the first call only; later changes to the environment have no effect.
    static const bool foreground = logToStandardError();
    static std::mutex stderrLock;
    std::call_once(opened, [] { ::openlog("Halvorn", LOG_PID, LOG_DAEMON); });

    ::syslog(syslogLevel(priority), "%s", line.c_str());
    if (!foreground) return;
    const std::string whole = line + "\n";
    std::lock_guard guard(stderrLock);
    const char* p = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        // Stops on the first failed or empty write, leaving the rest of the line unwritten.
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}
