#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <chrono>

// A proxy server as the stand-in tunnel core sees it, on 127.0.0.1: a line starting "HEAD " (the core's
// delay test) is answered "HTTP/1.1 204 No Content" after `answerDelay` and the connection closed; any
// other line is answered with the server's name, so that a connection carried through it shows which
// server carries it. Served by the test's event loop.
class TaggedServer : public QObject {
public:
    TaggedServer(QByteArray name, std::chrono::milliseconds answerDelay);

    quint16 port() const { return server_.serverPort(); }
    // The request lines of the delay tests received so far.
    const QList<QByteArray>& delayRequests() const { return delayRequests_; }

private:
    void serve(QTcpSocket* socket);

    QByteArray name_;
    std::chrono::milliseconds answerDelay_;
    QTcpServer server_;
    QList<QByteArray> delayRequests_;
};

// A port of 127.0.0.1 that was free a moment ago, for a listener another process opens.
quint16 freeLoopbackPort();
