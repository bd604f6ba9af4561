#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/unique_fd.h"

// Who is at the other end of a connected Unix-domain socket, as the kernel recorded it when the peer
// connected: process id, user, group and supplementary groups, and a process descriptor (pidfd) of that
// very process, so that a process id reused after the peer has gone cannot stand in for it.
struct PeerCredentials {
    pid_t processIdentifier = -1;
    uid_t userIdentifier = static_cast<uid_t>(-1);
    gid_t groupIdentifier = static_cast<gid_t>(-1);
    std::vector<gid_t> supplementaryGroups;
    UniqueFd processDescriptor;

    // What the kernel knows of the peer of `socketFd`. When it gives no credentials the process id
    // stays -1; when the peer cannot be pinned the process descriptor stays invalid.
    static PeerCredentials ofSocket(int socketFd);

    // Whether the peer ran with `group` as its group or one of its supplementary groups when it connected.
    bool memberOf(gid_t group) const;

    // Whether the pinned process still exists (a zombie still counts: its process id is not reused
    // before it is reaped).
    bool processAlive() const;
};
