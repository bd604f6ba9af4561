#include "platform/client_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <utility>

#include "platform/system_log.h"

namespace {

using Clock = std::chrono::steady_clock;

const PeerCredentials noPeer{};
thread_local const PeerCredentials* deliveringPeer = nullptr;

// Names the peer of the request being delivered on this thread for as long as the delivery lasts.
class DeliveryScope {
public:
    explicit DeliveryScope(const PeerCredentials& peer) : previous_(std::exchange(deliveringPeer, &peer)) {}
    ~DeliveryScope() { deliveringPeer = previous_; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    const PeerCredentials* previous_;
};

void logClosing(pid_t pid, const std::string& why) {
    systemLog(LogPriority::warning,
              "[Halvorn] Closing connection from PID " + std::to_string(pid) + ": " + why);
}

}  // namespace

ClientConnection::ClientConnection(UniqueFd socket, std::chrono::milliseconds idleTimeout)
    : socket_(std::move(socket)), peer_(PeerCredentials::ofSocket(socket_.get())), idleTimeout_(idleTimeout) {
    // A client that stops reading its replies must not hold a sending thread for ever.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(idleTimeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((idleTimeout.count() % 1000) * 1000);
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

const PeerCredentials& ClientConnection::requestingPeer() {
    return deliveringPeer != nullptr ? *deliveringPeer : noPeer;
}

void ClientConnection::serve() {
    using namespace helper_protocol;
    for (bool open = resumed_ && exportedObject_ != nullptr; open;) {
        std::string frame;
        switch (readFrame(frame)) {
            case ReadResult::closed:
                open = false;
                break;
            case ReadResult::idle:
                logClosing(processIdentifier(), "no request within the idle limit");
                ::shutdown(socket_.get(), SHUT_RDWR);
                open = false;
                break;
            case ReadResult::oversized:
                logClosing(processIdentifier(),
                           "request longer than " + std::to_string(maxFrameSize) + " bytes");
                closeWithRefusal(std::nullopt, "request too long");
                open = false;
                break;
            case ReadResult::frame:
                open = handleFrame(frame);
                break;
        }
    }
    if (invalidationHandler_) invalidationHandler_();
}

bool ClientConnection::handleFrame(const std::string& frame) {
    using namespace helper_protocol;
    std::optional<std::int64_t> id;
    try {
        const Request request = decodeRequest(frame);
        id = request.id;
        if (requestCheck_ && !requestCheck_()) {
            logClosing(processIdentifier(), "client no longer admitted");
            closeWithRefusal(id, "client not admitted");
            return false;
        }
        ++outstandingReplies_;
        try {
            const DeliveryScope delivery(peer_);
            deliverRequest(*exportedObject_, request, [self = shared_from_this()](const std::string& line) {
                self->send(line);
                --self->outstandingReplies_;
            });
        } catch (...) {
            --outstandingReplies_;
            throw;
        }
        return true;
    } catch (const ProtocolError& e) {
        logClosing(processIdentifier(), e.what());
        closeWithRefusal(e.id(), e.what());
    } catch (const std::exception& e) {
        // Out of memory or threads while serving: this connection ends, the helper serves on.
        logClosing(processIdentifier(), std::string("cannot serve the request: ") + e.what());
        closeWithRefusal(id, "the helper could not serve the request");
    }
    return false;
}

ClientConnection::ReadResult ClientConnection::readFrame(std::string& frame) {
    using helper_protocol::maxFrameSize;
    // The limit counts for the whole request: a client that trickles a byte now and then gets no longer.
    auto deadline = Clock::now() + idleTimeout_;
    while (true) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            if (end > maxFrameSize) return ReadResult::oversized;
            frame = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return ReadResult::frame;
        }
        if (pending_.size() > maxFrameSize) return ReadResult::oversized;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd watch{socket_.get(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadResult::closed;
        if (ready == 0) {
            // A client waiting for a reply that is still on its way is not idle.
            if (outstandingReplies_ > 0) {
                deadline = Clock::now() + idleTimeout_;
                continue;
            }
            return ReadResult::idle;
        }
        std::array<char, 4096> chunk{};
        const ssize_t n = ::recv(socket_.get(), chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return ReadResult::closed;
        pending_.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

void ClientConnection::send(const std::string& line) {
    const std::string whole = line + "\n";
    std::lock_guard guard(writeLock_);
    std::size_t done = 0;
    while (done < whole.size()) {
        const ssize_t n = ::send(socket_.get(), whole.data() + done, whole.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The client is gone or does not read; wake the serving thread so the connection ends.
            ::shutdown(socket_.get(), SHUT_RDWR);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void ClientConnection::refuse(const std::string& reason) {
    closeWithRefusal(std::nullopt, reason);
}

void ClientConnection::closeWithRefusal(std::optional<std::int64_t> id, const std::string& reason) {
    send(helper_protocol::encodeReply({id, helper_protocol::Refusal{reason}}));
    ::shutdown(socket_.get(), SHUT_WR);
    // Unread input at close would turn the client's end-of-stream into a reset before it reads the
    // refusal, so take in what has already arrived (within reason) first.
    std::array<char, 4096> chunk{};
    for (int i = 0; i < 64 && ::recv(socket_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0; ++i) {
    }
    ::shutdown(socket_.get(), SHUT_RDWR);
}
