#include "loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <tuple>
#include <utility>

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A TCP socket bound to a free port on 127.0.0.1, and that port.
std::pair<int, quint16> boundSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return {fd, ntohs(address.sin_port)};
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog) {
    std::tie(fd_, port_) = boundSocket();
    if (::listen(fd_, backlog) != 0) throw std::runtime_error("listen failed");
}

LoopbackListener::~LoopbackListener() {
    for (const int fd : fillers_) ::close(fd);
    ::close(fd_);
}

void LoopbackListener::fillQueue() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port_);
    // A blocking connect completes as soon as the kernel has queued the connection.
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("filling connect failed");
    fillers_.push_back(fd);
    // On a listening socket, Linux reports the accept queue's length and capacity here.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_unacked <= info.tcpi_sacked)
        throw std::runtime_error("accept queue is not full");
}

ClosedPort::ClosedPort() {
    std::tie(fd_, port_) = boundSocket();
}

ClosedPort::~ClosedPort() {
    ::close(fd_);
}
