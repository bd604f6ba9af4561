#include "platform/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

bool logToStandardError() {
    const char* flag = std::getenv("HALVORN_LOG_STDERR");
    if (flag != nullptr) return std::strcmp(flag, "1") == 0;
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace

void systemLog(const std::string& line) {
    static std::once_flag opened;
    static const bool foreground = logToStandardError();
    static std::mutex stderrLock;
    std::call_once(opened, [] { ::openlog("Halvorn", LOG_PID, LOG_DAEMON); });

    ::syslog(LOG_NOTICE, "%s", line.c_str());
    if (!foreground) return;
    const std::string whole = line + "\n";
    std::lock_guard guard(stderrLock);
    const char* p = whole.data();
    std::size_t left = whole.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}
