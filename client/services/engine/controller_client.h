#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

// What the tunnel core's controller answered: the HTTP status and the body.
struct ControllerResponse {
    int status = 0;
    QByteArray body;
};

// Plain HTTP requests to the tunnel core's controller, each with its own time limit. Requests bypass
// any proxy configured for the user: the controller is on the loopback address.
class ControllerClient {
public:
    explicit ControllerClient(QUrl base);
    ~ControllerClient();

    // Sends `method` to `pathAndQuery` with a JSON body when one is given. Answers every status;
    // raises AppError when no answer arrives (refused, reset, or the limit has passed). Both texts are
    // constants of the caller (GCC 12 cannot carry literal temporaries across a coroutine's suspension).
    QCoro::Task<ControllerResponse> send(const char* method, const char* pathAndQuery,
                                         std::optional<QByteArray> jsonBody, std::chrono::milliseconds limit);

    QUrl url(const QString& pathAndQuery) const;

private:
    QUrl base_;
    QNetworkAccessManager network_;
};
