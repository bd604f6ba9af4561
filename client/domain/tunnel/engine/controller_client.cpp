/*
 * Sends HTTP requests to the controller endpoint with an optional bearer token and a per-request
 * time limit, turning timeouts and transport failures into AppError. request builds the URL and
 * header from the stored endpoint. send issues them through one network manager that parents every
 * pending reply, which the destructor aborts.
 */
#include "tunnel/engine/controller_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

#include "core/app_error.h"

ControllerClient::ControllerClient(ControllerEndpoint endpoint) : endpoint_(std::move(endpoint)) {
    // Bypasses any system proxy so requests go straight to the endpoint.
    network_.setProxy(QNetworkProxy::NoProxy);
}

ControllerClient::~ControllerClient() {
    // A request still waiting must not resume its caller while the owner is being torn down.
    for (QNetworkReply* reply : network_.findChildren<QNetworkReply*>()) {
        // Connections are dropped before the abort, so its finished signal reaches no one.
        reply->disconnect();
        reply->abort();
    }
}

void ControllerClient::setEndpoint(ControllerEndpoint endpoint) {
    endpoint_ = std::move(endpoint);
}

QNetworkRequest ControllerClient::request(const QString& pathAndQuery) const {
    return requestWithToken(pathAndQuery, endpoint_.secret);
}

QNetworkRequest ControllerClient::requestWithToken(const QString& pathAndQuery,
                                                   const QByteArray& token) const {
    // resolved() joins the path to the endpoint URL, and a path starting with a slash replaces the
    // base's path.
    QNetworkRequest request(endpoint_.url.resolved(QUrl(pathAndQuery)));
    // An empty token sends no Authorization header.
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    return request;
}

QCoro::Task<ControllerResponse> ControllerClient::send(const char* method, const char* pathAndQuery,
                                                       std::optional<QByteArray> jsonBody,
                                                       std::chrono::milliseconds limit) {
    // A named variable: GCC 12 destroys a temporary argument of an awaited coroutine twice.
    const QNetworkRequest withSecret = request(QString::fromLatin1(pathAndQuery));
    co_return co_await send(withSecret, method, std::move(jsonBody), limit);
}

QCoro::Task<ControllerResponse> ControllerClient::send(QNetworkRequest request, const char* method,
                                                       std::optional<QByteArray> jsonBody,
                                                       std::chrono::milliseconds limit) {
    const QString pathAndQuery = request.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (jsonBody) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The reply is released with deleteLater rather than delete, since it may still be delivering
    // signals when the coroutine ends.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network_.sendCustomRequest(request, QByteArray(method), jsonBody.value_or(QByteArray())),
        [](QNetworkReply* r) { r->deleteLater(); });

    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    // The lambda is tied to the reply's lifetime. Aborting finishes the reply, which resumes the
    // await below.
    QObject::connect(&limitTimer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    limitTimer.start(limit);

    co_await reply.get();
    if (timedOut)
        throw AppError(QString("%1 %2 timed out after %3 ms")
                           .arg(QString::fromLatin1(method), pathAndQuery, QString::number(limit.count())));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP response arrived, as on a refused connection. Error statuses like 404
    // are returned, not thrown.
    if (status == 0) throw AppError(reply->errorString());
    co_return ControllerResponse{status, reply->readAll()};
}
