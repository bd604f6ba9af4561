/*
 * A loopback TCP server for tests. It answers delay-test lines after a fixed delay and any other
 * line with its name, and records the delay-test lines. A second helper picks a loopback port for
 * other processes to listen on.
 */
#include "tagged_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

TaggedServer::TaggedServer(QByteArray name, std::chrono::milliseconds answerDelay)
    : name_(std::move(name)), answerDelay_(answerDelay) {
    // Listening on LocalHost without a port lets the system pick one, which port() then reports.
    if (!server_.listen(QHostAddress::LocalHost)) throw std::runtime_error("TaggedServer cannot listen");
    // Several connections may be pending on one signal, so all of them are served.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
}

void TaggedServer::serve(QTcpSocket* socket) {
    // Deleting the socket on disconnect ends it together with its handler and any pending reply
    // timer.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        // Only complete lines are handled; a partial line waits in the socket for the next
        // readyRead.
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine().trimmed();
            if (!line.startsWith("HEAD ")) {
                socket->write(name_ + "\n");
                continue;
            }
            delayRequests_.append(line);
            // The socket is the timer's context, so the reply is dropped if the socket is gone
            // first. The return stops reading further lines, because the connection closes after
            // this answer.
            QTimer::singleShot(answerDelay_, socket, [socket] {
                socket->write("HTTP/1.1 204 No Content\r\n\r\n");
                socket->disconnectFromHost();
            });
            return;
        }
    });
}

quint16 freeLoopbackPort() {
    // The probe is closed when it goes out of scope, which releases the port for the other process
    // to take.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost)) throw std::runtime_error("no free loopback port");
    return probe.serverPort();
}
