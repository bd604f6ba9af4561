/*
 * Runs a local HTTPS endpoint for tests. The constructor first has openssl create, in a temporary
 * directory, a CA and a server certificate signed by it for 127.0.0.1. It then loads the server
 * certificate and EC key into the QSslServer and listens on a free loopback port. Each accepted
 * connection goes to serve, which records the first request line, answers 204 and closes. ready_
 * turns true only when the directory, all three openssl runs and listen succeed, so url and caFile
 * mean something only then.
 */
#include "https_test_server.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace {

// Standard output and error are merged so that the warning carries openssl's own message. The
// result is true only on a normal exit with code 0 within 30 seconds; a timeout or a program that
// cannot start counts as a failure.
bool runOpenssl(const QString& directory, const QStringList& arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(directory);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
        openssl.exitCode() == 0)
        return true;
    qWarning().noquote() << "openssl " + arguments.join(' ') + " failed: " + openssl.readAll();
    return false;
}

// An empty array when the file cannot be opened.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

HttpsTestServer::HttpsTestServer() {
    // Without certificates the server never listens, and ready_ keeps its false default.
    if (!dir_.isValid() || !makeCertificates()) return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(contents(dir_.filePath("server.pem"))));
    // Parsed as an EC key because makeCertificates asks openssl for a prime256v1 key.
    configuration.setPrivateKey(QSslKey(contents(dir_.filePath("server.key")), QSsl::Ec));
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    // One signal may stand for several queued connections, so the loop drains the queue until it
    // returns null.
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection())) serve(socket);
    });
    // No port is given, so the system picks a free one; url reads it back through serverPort.
    ready_ = server_.listen(QHostAddress::LocalHost);
    if (!ready_) qWarning().noquote() << "HttpsTestServer cannot listen: " + server_.errorString();
}

QUrl HttpsTestServer::url() const {
    // The path is only what the caller asks for: every request gets 204 whatever its path.
    return QUrl(QStringLiteral("https://127.0.0.1:%1/generate_204").arg(server_.serverPort()));
}

bool HttpsTestServer::makeCertificates() {
    const QString directory = dir_.path();
    QFile extensions(dir_.filePath("server.ext"));
    // The extension gives the server certificate an IP subject alternative name, which clients
    // match against 127.0.0.1.
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
        return false;
    extensions.close();
    // Shared by both key requests: a new P-256 EC key written unencrypted, so the server can load
    // it without a passphrase.
    const QStringList ecKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Three steps, each run only if the previous one succeeded: a self-signed CA valid for two
    // days and marked as able to sign certificates; a key and signing request for the server; and
    // the server certificate signed by that CA with the IP extension.
    return runOpenssl(directory,
                      QStringList{"req", "-x509"} + ecKey +
                          QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                      "/CN=Tunvexa test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                      "-addext", "keyUsage=critical,keyCertSign"}) &&
           runOpenssl(directory, QStringList{"req"} + ecKey +
                                     QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                                                 "/CN=127.0.0.1"}) &&
           runOpenssl(directory,
                      {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                       "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
}

void HttpsTestServer::serve(QSslSocket* socket) {
    // The socket deletes itself once the peer or disconnectFromHost closes it.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        // Waits until a whole first line has arrived, and later readyRead signals try again. Only
        // the request line is kept; headers are never read.
        if (!socket->canReadLine()) return;
        requests_.append(socket->readLine().trimmed());
        socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        // Writes still pending are flushed before the connection closes.
        socket->disconnectFromHost();
    });
}
