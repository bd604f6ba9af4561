#pragma once

#include <QByteArray>
#include <QList>
#include <QSslServer>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// An HTTPS server on 127.0.0.1 with a certificate of a CA made for it alone (with the openssl program):
// the page a tunnel core's delay test asks for, without reaching outside the machine. Every request is
// answered "204 No Content". The core trusts the CA when its file is named by SSL_CERT_FILE. Served by
// the test's event loop.
class HttpsTestServer : public QObject {
public:
    HttpsTestServer();

    // False when the certificates could not be made or the port not opened (the reason went to the log).
    bool ready() const { return ready_; }
    QString caFile() const { return dir_.filePath("ca.pem"); }
    // https://127.0.0.1:PORT/generate_204
    QUrl url() const;
    // The request lines received so far.
    const QList<QByteArray>& requests() const { return requests_; }

private:
    bool makeCertificates();
    void serve(QSslSocket* socket);

    QTemporaryDir dir_;
    QSslServer server_;
    QList<QByteArray> requests_;
    bool ready_ = false;
};
