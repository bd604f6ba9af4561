#pragma once

#include <QtGlobal>
#include <vector>

// A TCP port on 127.0.0.1 that listens but never accepts: the kernel completes handshakes into the
// accept queue, so clients connect at once and this process spends no descriptor per connection.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 4096);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    quint16 port() const { return port_; }

    // Fills the accept queue (of a listener made with backlog 0) with one connection; from then on
    // the kernel drops every new handshake, so connection attempts go unanswered.
    void fillQueue();

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};

// A port on 127.0.0.1 held bound but not listening, so connections to it are refused at once and
// no other process can start listening on it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};
