#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Where one launch of the tunnel core serves its controller, and the secret it demands of every request.
// Both are chosen per launch, so that the controller we talk to is ours alone: a port another program
// holds is never used, and a program answering on the port cannot pass for our core without the secret.
struct ControllerEndpoint {
    QUrl url;
    // Empty: the controller demands none (a controller this client did not configure).
    QByteArray secret;

    // "127.0.0.1:9090", as the document names it.
    QString address() const;
};

// The port of `preferred` on the loopback address when nothing listens there, else (and for port 0) a free
// loopback port the system picks now; with a fresh random secret.
ControllerEndpoint claimControllerEndpoint(const QUrl& preferred);

// The document with experimental.clash_api.external_controller set to the endpoint's address and its
// secret beside it; every other field keeps its value and place. Raises AppError when the document is not
// a JSON object with that section.
QString withControllerEndpoint(const QString& configText, const ControllerEndpoint& endpoint);
