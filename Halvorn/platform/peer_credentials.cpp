#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    peer.processDescriptor = peerProcessDescriptor(socketFd, credentials.pid);
    return peer;
}

bool PeerCredentials::processAlive() const {
    return processDescriptor.valid() &&
           ::syscall(SYS_pidfd_send_signal, processDescriptor.get(), 0, nullptr, 0) == 0;
}
