#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "helper_protocol.h"
#include "platform/peer_credentials.h"
#include "platform/unique_fd.h"

// One client connection on the helper's socket. It delivers the client's requests to its exported object
// one after another on the thread that serves it, and sends each reply line whenever and on whichever
// thread the operation answers. Before each request it asks the request check (when set) whether the
// peer is still admitted, since a process may exec another program and keep its socket. Input it cannot
// take (not a request, too long, or no whole request within the idle limit, however it trickles in) ends
// this connection only; replies still owed after the client has gone are dropped harmlessly.
class ClientConnection : public std::enable_shared_from_this<ClientConnection> {
public:
    ClientConnection(UniqueFd socket, std::chrono::milliseconds idleTimeout);

    pid_t processIdentifier() const { return peer_.processIdentifier; }
    const PeerCredentials& peerCredentials() const { return peer_; }

    // The peer whose request the calling thread is delivering to the exported object, as
    // NSXPCConnection's currentConnection is on macOS: an operation reads it while it is being called,
    // not later on another thread. Elsewhere it is a peer without process or user, whom no check admits.
    static const PeerCredentials& requestingPeer();

    void setExportedObject(HelperXPCProtocol* object) { exportedObject_ = object; }
    void setInvalidationHandler(std::function<void()> handler) { invalidationHandler_ = std::move(handler); }
    void setRequestCheck(std::function<bool()> check) { requestCheck_ = std::move(check); }
    // Lets the connection deliver requests; a connection that is never resumed delivers none.
    void resume() { resumed_ = true; }
    bool isResumed() const { return resumed_; }

    // Serves requests on the calling thread until the connection ends, then runs the invalidation handler.
    void serve();
    // Turns the client away before reading any request.
    void refuse(const std::string& reason);

private:
    enum class ReadResult { frame, closed, idle, oversized };

    ReadResult readFrame(std::string& frame);
    // Carries out one request line; answers whether the connection stays open.
    bool handleFrame(const std::string& frame);
    void send(const std::string& line);
    // Sends a refusal, then shuts the socket so the client sees the end right after it.
    void closeWithRefusal(std::optional<std::int64_t> id, const std::string& reason);

    UniqueFd socket_;
    const PeerCredentials peer_;
    const std::chrono::milliseconds idleTimeout_;
    HelperXPCProtocol* exportedObject_ = nullptr;
    std::function<void()> invalidationHandler_;
    std::function<bool()> requestCheck_;
    bool resumed_ = false;

    std::string pending_;  // bytes received after the last complete line
    std::atomic<int> outstandingReplies_{0};
    std::mutex writeLock_;
};
