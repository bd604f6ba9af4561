#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

#include "tunnel/engine/controller_endpoint.h"

// What the tunnel core's controller answered: the HTTP status and the body.
struct ControllerResponse {
    int status = 0;
    QByteArray body;
};

// Plain HTTP requests to the tunnel core's controller, each with its own time limit and the controller's
// secret as a bearer token. Requests bypass any proxy configured for the user: the controller is on the
// loopback address.
class ControllerClient {
public:
    explicit ControllerClient(ControllerEndpoint endpoint);
    ~ControllerClient();

    // Sends `method` to `pathAndQuery` with a JSON body when one is given. Answers every status;
    // raises AppError when no answer arrives (refused, reset, or the limit has passed). Both texts are
    // constants of the caller (GCC 12 cannot carry literal temporaries across a coroutine's suspension).
    [[nodiscard]] QCoro::Task<ControllerResponse> send(const char* method, const char* pathAndQuery,
                                                       std::optional<QByteArray> jsonBody,
                                                       std::chrono::milliseconds limit);
    // The same with a request of the caller's making (`request` or `requestWithToken`).
    [[nodiscard]] QCoro::Task<ControllerResponse> send(QNetworkRequest request, const char* method,
                                                       std::optional<QByteArray> jsonBody,
                                                       std::chrono::milliseconds limit);

    // Requests from now on go to `endpoint`; those under way finish where they went.
    void setEndpoint(ControllerEndpoint endpoint);
    const ControllerEndpoint& endpoint() const { return endpoint_; }

    // A request to `pathAndQuery` carrying the secret, for requests that outlast `send` (the log stream).
    QNetworkRequest request(const QString& pathAndQuery) const;

    // The same request with `token` in place of the secret.
    QNetworkRequest requestWithToken(const QString& pathAndQuery, const QByteArray& token) const;

private:
    ControllerEndpoint endpoint_;
    QNetworkAccessManager network_;
};
