#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/client_connection.h"
#include "platform/unique_fd.h"

class SocketListener;

// Decides, for each new connection, whether it is accepted; an accepted connection must be resumed.
class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(SocketListener& listener,
                                           const std::shared_ptr<ClientConnection>& connection) = 0;
};

// The helper's service endpoint: a Unix-domain stream socket at a fixed path that every local user may
// connect to (the delegate decides who is served). Each connection gets a thread of its own, which asks
// the delegate and then serves it; beyond `maxConnections` at once, new connections are closed at once.
class SocketListener {
public:
    struct Options {
        std::string socketPath;
        std::chrono::milliseconds idleTimeout{30'000};
        std::size_t maxConnections = 64;
    };

    // Raised when the socket cannot be set up; the message says why.
    class SetupError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Binds and listens. A stale socket left by an earlier run is replaced; a live one (another helper
    // is serving) or any other kind of file at the path is left alone and raises SetupError.
    explicit SocketListener(Options options);

    void setDelegate(ListenerDelegate* delegate) { delegate_ = delegate; }
    // Starts accepting connections on a thread of the listener.
    void resume();

private:
    void acceptLoop();
    void serveConnection(const std::shared_ptr<ClientConnection>& connection);

    const Options options_;
    UniqueFd socket_;
    ListenerDelegate* delegate_ = nullptr;
    std::atomic<std::size_t> activeConnections_{0};
};
