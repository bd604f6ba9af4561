#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <utility>

class QNetworkAccessManager;

// Time limits of one HTTP client: `connect` bounds the wait until the request is on the wire,
// `receive` the longest silence of the server after that.
struct HttpLimits {
    std::chrono::milliseconds connect;
    std::chrono::milliseconds receive;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// A small GET client over QNetworkAccessManager with connect and receive limits. Its errors name the
// URL without its query string: a login request carries the sealed credentials there, and error texts
// end up in console lines. A request owns what it needs (a share of the manager, the limits), so the
// client may go away while requests are under way; their callers resume from the event loop.
class HttpClient {
public:
    explicit HttpClient(HttpLimits limits);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Answers any HTTP status; raises AppError when no answer arrives (refused, unreachable, time-out).
    [[nodiscard]] QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});
    // The body of a 2xx answer; any other status raises AppError too.
    [[nodiscard]] QCoro::Task<QByteArray> getBody(QUrl url, HttpHeaders headers = {});

    const HttpLimits& limits() const { return limits_; }

private:
    std::shared_ptr<QNetworkAccessManager> _manager();

    HttpLimits limits_;
    // Deleted from the event loop once the client and every request using it are gone.
    std::shared_ptr<QNetworkAccessManager> manager_;
};
