#include "platform/guest_code.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <array>

std::optional<GuestCode> GuestCode::forPeer(const PeerCredentials& peer) {
    if (peer.processIdentifier <= 0 || !peer.processDescriptor.valid()) return std::nullopt;
    const std::string procDir = "/proc/" + std::to_string(peer.processIdentifier);
    UniqueFd dir(::open(procDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return std::nullopt;
    UniqueFd executable(::openat(dir.get(), "exe", O_RDONLY | O_CLOEXEC));
    if (!executable.valid()) return std::nullopt;
    std::array<char, PATH_MAX> link{};
    const ssize_t n = ::readlinkat(dir.get(), "exe", link.data(), link.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return std::nullopt;

    // The directory above was opened by process id. Only if the peer pinned at connect time still
    // exists now can that id not have been handed to another process in between.
    if (!peer.processAlive()) return std::nullopt;

    struct stat info {};
    if (::fstat(executable.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return GuestCode(std::move(executable), std::string(link.data(), static_cast<std::size_t>(n)));
}
