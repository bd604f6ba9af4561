#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/client_connection.h"
#include "platform/unique_fd.h"
#include "platform/user_slots.h"

class SocketListener;

// Decides, for each new connection, whether it is accepted; an accepted connection must be resumed.
class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(SocketListener& listener,
                                           const std::shared_ptr<ClientConnection>& connection) = 0;
};

// The helper's service endpoint: a Unix-domain stream socket that every local user may connect to (the
// delegate decides who is served), in a directory that is the helper's own. Each connection gets a thread
// of its own, which asks the delegate and then serves it. Connections still being admitted are counted
// apart from those being served, and both per user, so that one user's slow admissions or idle
// connections can neither fill the slots nor keep other users out; beyond the limits new connections are
// closed at once. Root gets no larger share: the client runs as the user at the desktop, and a root
// process has no better claim to the slots than theirs.
class SocketListener {
public:
    struct Options {
        std::string socketPath;
        std::chrono::milliseconds idleTimeout{30'000};
        std::size_t maxConnections = 64;        // being served, all users
        std::size_t maxConnectionsPerUser = 8;  // being served, one user
        std::size_t maxAdmissions = 32;         // being admitted, all users
        std::size_t maxAdmissionsPerUser = 4;   // being admitted, one user
    };

    // Raised when the socket cannot be set up; the message says why.
    class SetupError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Makes the socket's directory (mode 0755) when missing and refuses one that is a link or not the
    // helper's own, or that others may write to. In it, a stale socket of an earlier run is replaced; a
    // live one (another helper is serving), one owned by someone else, or any other kind of file at the
    // path is left alone and raises SetupError. The socket is bound through the directory already
    // checked and created with its final mode (0666), so nothing is ever changed by name.
    explicit SocketListener(Options options);

    void setDelegate(ListenerDelegate* delegate) { delegate_ = delegate; }
    // Starts accepting connections on a thread of the listener.
    void resume();
    // Takes no more connections: every later connect is refused, also through a copy of the socket that
    // a child started meanwhile still holds until it executes its program. The accepting thread ends.
    void stopListening();

private:
    void acceptLoop();
    void serveConnection(const std::shared_ptr<ClientConnection>& connection);

    const Options options_;
    UniqueFd directory_;
    UniqueFd socket_;
    ListenerDelegate* delegate_ = nullptr;
    UserSlots admissions_;
    UserSlots servings_;
};
