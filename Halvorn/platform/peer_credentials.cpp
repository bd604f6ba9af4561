#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// Linux 6.5 hands out the peer's pidfd straight from the socket, taken at connect time. The C library
// of older distributions does not name the option yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace {

UniqueFd peerProcessDescriptor(int socketFd, pid_t pid) {
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0) return UniqueFd(pidfd);
    if (errno != ENOPROTOOPT) return UniqueFd();
    // Older kernels: pin the process now. The peer could have gone and its id been reused between its
    // connect and this call; on such kernels that window cannot be closed.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// The supplementary groups the peer had when it connected (Linux 4.13 and later); none when the kernel
// does not tell them.
std::vector<gid_t> peerGroups(int socketFd) {
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        // Too small a buffer: the kernel has set `length` to what the whole list needs.
        if (errno != ERANGE) break;
        groups.resize(length / sizeof(gid_t));
    }
    return {};
}

}  // namespace

PeerCredentials PeerCredentials::ofSocket(int socketFd) {
    PeerCredentials peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return peer;
    peer.processIdentifier = credentials.pid;
    peer.userIdentifier = credentials.uid;
    peer.groupIdentifier = credentials.gid;
    peer.supplementaryGroups = peerGroups(socketFd);
    peer.processDescriptor = peerProcessDescriptor(socketFd, credentials.pid);
    return peer;
}

bool PeerCredentials::processAlive() const {
    return processDescriptor.valid() &&
           ::syscall(SYS_pidfd_send_signal, processDescriptor.get(), 0, nullptr, 0) == 0;
}

bool PeerCredentials::memberOf(gid_t group) const {
    return groupIdentifier == group || std::find(supplementaryGroups.begin(), supplementaryGroups.end(),
                                                 group) != supplementaryGroups.end();
}
