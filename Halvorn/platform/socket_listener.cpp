#include "platform/socket_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/system_log.h"

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw SocketListener::SetupError(what + ": " + std::system_category().message(error));
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        throw SocketListener::SetupError("socket path \"" + path + "\" is empty or too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Removes a socket file that nobody listens on any more; refuses to touch anything else.
void clearStaleSocket(const std::string& path, const sockaddr_un& address) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISSOCK(info.st_mode)) throw SocketListener::SetupError(path + " exists and is not a socket");
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        throw SocketListener::SetupError("another helper is already listening on " + path);
    if (::unlink(path.c_str()) != 0) fail("cannot remove stale socket " + path, errno);
}

}  // namespace

SocketListener::SocketListener(Options options) : options_(std::move(options)) {
    const sockaddr_un address = addressOf(options_.socketPath);
    clearStaleSocket(options_.socketPath, address);
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.valid()) fail("cannot create socket", errno);
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("cannot bind " + options_.socketPath, errno);
    if (::chmod(options_.socketPath.c_str(), 0666) != 0) fail("cannot open up " + options_.socketPath, errno);
    if (::listen(socket_.get(), SOMAXCONN) != 0) fail("cannot listen on " + options_.socketPath, errno);
}

void SocketListener::resume() {
    std::thread([this] { acceptLoop(); }).detach();
}

void SocketListener::acceptLoop() {
    while (true) {
        UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) {
            // Out of descriptors or memory: give the connections being served a moment to finish.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (activeConnections_ >= options_.maxConnections) {
            systemLog("[Halvorn] Too many connections, closing a new one");
            continue;
        }
        auto connection = std::make_shared<ClientConnection>(std::move(client), options_.idleTimeout);
        ++activeConnections_;
        try {
            std::thread([this, connection] {
                serveConnection(connection);
                --activeConnections_;
            }).detach();
        } catch (const std::system_error&) {
            --activeConnections_;
            systemLog("[Halvorn] Cannot start a thread for a new connection, closing it");
        }
    }
}

void SocketListener::serveConnection(const std::shared_ptr<ClientConnection>& connection) {
    const bool accepted = delegate_ != nullptr && delegate_->shouldAcceptNewConnection(*this, connection);
    if (accepted && connection->isResumed())
        connection->serve();
    else
        connection->refuse("client not admitted");
}
