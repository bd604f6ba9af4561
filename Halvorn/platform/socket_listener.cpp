#include "platform/socket_listener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

bool ownedByUs(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

// The socket's directory, made by the helper when missing and in any case its own: nobody else may put a
// socket or a link at the path in it.
UniqueFd openOwnDirectory(const std::string& directory) {
    const bool made = ::mkdir(directory.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) fail("cannot create " + directory, errno);
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) fail("cannot open " + directory + " as a directory", errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail("cannot look at " + directory, errno);
    if (!ownedByUs(info))
        throw SocketListener::SetupError(directory + " is owned by user " + std::to_string(info.st_uid) +
                                         ", not root");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw SocketListener::SetupError(directory + " is writable by others");
    // Made just now under the helper's restrictive umask: open it to every user for connecting.
    if (made && ::fchmod(fd.get(), 0755) != 0) fail("cannot set the mode of " + directory, errno);
    return fd;
}

// Removes a socket file of an earlier run that nobody listens on any more; refuses to touch anything else.
void clearStaleSocket(int directory, const std::string& name, const std::string& path,
                      const sockaddr_un& address) {
    struct stat info {};
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISSOCK(info.st_mode)) throw SocketListener::SetupError(path + " exists and is not a socket");
    if (!ownedByUs(info))
        throw SocketListener::SetupError(path + " is a socket of user " + std::to_string(info.st_uid));
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        throw SocketListener::SetupError("another helper is already listening on " + path);
    if (::unlinkat(directory, name.c_str(), 0) != 0) fail("cannot remove stale socket " + path, errno);
}

}  // namespace

SocketListener::SocketListener(Options options)
    : options_(std::move(options)),
      admissions_(options_.maxAdmissions, options_.maxAdmissionsPerUser),
      servings_(options_.maxConnections, options_.maxConnectionsPerUser) {
    const std::string& path = options_.socketPath;
    const auto slash = path.rfind('/');
    if (path.empty() || path.front() != '/' || slash == path.size() - 1)
        throw SetupError("socket path \"" + path + "\" is not an absolute file path");
    const std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = path.substr(slash + 1);

    directory_ = openOwnDirectory(directory);
    // Every name below goes through the directory opened and checked above, even if its path is swapped.
    const sockaddr_un address = addressOf("/proc/self/fd/" + std::to_string(directory_.get()) + "/" + name);
    clearStaleSocket(directory_.get(), name, path, address);
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.valid()) fail("cannot create socket", errno);
    // Every local user may connect (the delegate decides who is served): the socket is born 0666. The
    // umask is the process's, which is why the helper sets up its socket before any thread runs.
    const mode_t previous = ::umask(0111);
    const int bound = ::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) fail("cannot bind " + path, bindError);
    if (::listen(socket_.get(), SOMAXCONN) != 0) fail("cannot listen on " + path, errno);
}

void SocketListener::resume() {
    std::thread([this] { acceptLoop(); }).detach();
}

// A shut-down socket refuses every connect, whichever process holds it, where closing it would end only
// this process's hold on it.
void SocketListener::stopListening() {
    ::shutdown(socket_.get(), SHUT_RDWR);
}

void SocketListener::acceptLoop() {
    while (true) {
        UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) {
            if (errno == EINVAL) return;  // no longer listening
            // Out of descriptors or memory: give the connections being served a moment to finish.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        try {
            auto connection = std::make_shared<ClientConnection>(std::move(client), options_.idleTimeout);
            const uid_t user = connection->peerCredentials().userIdentifier;
            if (!admissions_.take(user)) {
                systemLog(LogPriority::warning,
                          "[Halvorn] Too many connections awaiting admission from UID " +
                              std::to_string(user) + ", closing a new one");
                continue;
            }
            try {
                std::thread([this, connection] { serveConnection(connection); }).detach();
            } catch (const std::system_error&) {
                admissions_.release(user);
                systemLog(LogPriority::error,
                          "[Halvorn] Cannot start a thread for a new connection, closing it");
            }
        } catch (const std::exception& e) {
            systemLog(LogPriority::error, std::string("[Halvorn] Cannot take a new connection: ") + e.what());
        }
    }
}

void SocketListener::serveConnection(const std::shared_ptr<ClientConnection>& connection) {
    const uid_t user = connection->peerCredentials().userIdentifier;
    bool accepted = false;
    try {
        accepted = delegate_ != nullptr && delegate_->shouldAcceptNewConnection(*this, connection);
    } catch (const std::exception& e) {
        systemLog(LogPriority::error, std::string("[Halvorn] Cannot admit a connection: ") + e.what());
    }
    admissions_.release(user);
    if (!accepted || !connection->isResumed()) {
        connection->refuse("client not admitted");
        return;
    }
    if (!servings_.take(user)) {
        systemLog(LogPriority::warning, "[Halvorn] Too many connections being served, in all or from UID " +
                                            std::to_string(user) + "; closing a new one");
        connection->refuse("too many connections");
        return;
    }
    try {
        connection->serve();
    } catch (const std::exception& e) {
        systemLog(LogPriority::error, std::string("[Halvorn] Connection ended by an error: ") + e.what());
    }
    servings_.release(user);
}
