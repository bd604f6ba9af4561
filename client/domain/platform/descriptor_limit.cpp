/*
 * Lifts the soft open-descriptor limit as far as the hard limit and a fixed ceiling allow. It also
 * checks whether the process has run out of descriptors by opening one throwaway socket.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {
constexpr rlim_t kCeiling = 65536;
}

long raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // Example: a hard limit of 4,096 gives a target of 4,096, and an unlimited or 1,000,000 hard
    // limit gives 65,536.
    rlim_t target = limit.rlim_max == RLIM_INFINITY ? kCeiling : std::min(limit.rlim_max, kCeiling);
#ifdef __APPLE__
    // macOS refuses a soft limit above OPEN_MAX whatever the hard limit says.
    target = std::min<rlim_t>(target, OPEN_MAX);
#endif
    // An unlimited soft limit, or one already at the target, is left alone; a refused raise keeps
    // the old limit, which is then returned.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        rlimit raised = limit;
        raised.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? LONG_MAX : long(limit.rlim_cur);
}

bool descriptorsExhausted() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EMFILE || errno == ENFILE;
}
