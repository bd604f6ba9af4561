#pragma once

#include <optional>
#include <string>

#include "platform/peer_credentials.h"
#include "platform/unique_fd.h"

// The code a connected peer runs: its executable, opened through the peer process itself rather than
// by a path, so that the bytes the signature check reads are those the process was started from even
// if a file is swapped in at the same path afterwards.
class GuestCode {
public:
    // None when the peer is gone (or its process id now names another process) or has no executable.
    static std::optional<GuestCode> forPeer(const PeerCredentials& peer);

    int executableFd() const { return executable_.get(); }
    // The path the kernel gives for the executable; its detached signature lies beside it.
    const std::string& executablePath() const { return path_; }

private:
    GuestCode(UniqueFd executable, std::string path)
        : executable_(std::move(executable)), path_(std::move(path)) {}

    UniqueFd executable_;
    std::string path_;
};
