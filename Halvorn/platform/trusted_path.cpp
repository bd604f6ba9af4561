/*
 * Decides whether a path can be trusted. It first resolves the path with realpath, then stats the
 * root and each longer prefix of the resolved path in turn. Each of these must be owned by root or
 * the effective user, and must not be group- or other-writable. Every prefix before the last must
 * be a directory, and only the final name is checked against the requested kind. The first failure
 * comes back as a message, and none means every check passed.
 */
#include "platform/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace {

// Only uid 0 and the process's effective uid count as owners, so a file owned by any other account
// fails even if it has no write bits.
bool ownedByUs(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

std::optional<std::string> ownershipProblem(const std::string& path, const struct stat& info) {
    if (!ownedByUs(info)) return path + " is owned by user " + std::to_string(info.st_uid) + ", not root";
    // Only the group and other write bits are tested: read and execute permission for others is
    // allowed.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " is writable by others";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> untrustedBecause(const std::string& path, TrustedKind kind) {
    // Relative paths are refused before resolving, because realpath would otherwise resolve them
    // against the current working directory.
    if (path.empty() || path.front() != '/') return "\"" + path + "\" is not an absolute path";
    // With a null buffer realpath allocates the result with malloc, which is why the owner
    // releases it with std::free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    // The message is the system's text for the errno realpath left, such as a missing component or
    // a denied search.
    if (!resolved) return std::system_category().message(errno);
    const std::string real = resolved.get();

    // The root directory, then every name below it down to the file itself. Links are resolved already,
    // and each one met on the way lay in a directory checked here, so nobody else could have placed it.
    struct stat info {};
    if (::stat("/", &info) != 0) return std::string("/: ") + std::system_category().message(errno);
    if (auto problem = ownershipProblem("/", info)) return problem;
    // `end` starts at 1 so the first search begins past the leading slash. For "/usr/bin/tool" the
    // prefixes are "/usr", then "/usr/bin", then the whole path once find returns npos. A resolved
    // path of "/" alone skips the loop.
    for (std::size_t end = 1; end <= real.size() && real.size() > 1;) {
        end = real.find('/', end + 1);
        const bool last = end == std::string::npos;
        const std::string current = last ? real : real.substr(0, end);
        if (::stat(current.c_str(), &info) != 0)
            return current + ": " + std::system_category().message(errno);
        if (auto problem = ownershipProblem(current, info)) return problem;
        if (!last) {
            // A non-directory in the middle of the resolved path cannot lead further, so it is
            // reported rather than stat failing later.
            if (!S_ISDIR(info.st_mode)) return current + " is not a directory";
            continue;
        }
        switch (kind) {
            case TrustedKind::directory:
                if (!S_ISDIR(info.st_mode)) return current + " is not a directory";
                break;
            case TrustedKind::regularFile:
                if (!S_ISREG(info.st_mode)) return current + " is not a regular file";
                break;
            case TrustedKind::executable:
                // An executable must be a regular file with the owner-execute bit set; group or
                // other execute bits alone are not enough.
                if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
                    return current + " is not an executable file";
                break;
        }
        // Leaves the loop after the final component, so the npos `end` is never searched from
        // again.
        break;
    }
    // "/" never enters the loop and was only checked for ownership above, so it passes solely as a
    // directory.
    if (real == "/" && kind != TrustedKind::directory) return "/ is not a file";
    return std::nullopt;
}
