/*
 * Sends one HTTP request at a time to the controller through its own QNetworkAccessManager. `send`
 * resolves the path against the base URL and starts a single-shot timer that aborts the reply once
 * the limit passes. It then waits for the reply to finish and turns a timeout, or an answer with
 * no HTTP status, into AppError. Every other answer comes back as status and body, whatever the
 * status.
 */
#include "services/engine/controller_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

#include "core/app_error.h"

ControllerClient::ControllerClient(QUrl base) : base_(std::move(base)) {
    network_.setProxy(QNetworkProxy::NoProxy);
}

ControllerClient::~ControllerClient() {
    // A request still waiting must not resume its caller while the owner is being torn down.
    for (QNetworkReply* reply : network_.findChildren<QNetworkReply*>()) {
        reply->disconnect();
        reply->abort();
    }
}

QUrl ControllerClient::url(const QString& pathAndQuery) const {
    // A path that starts with "/" replaces any path in the base, and its query is kept as written.
    return base_.resolved(QUrl(pathAndQuery));
}

QCoro::Task<ControllerResponse> ControllerClient::send(const char* method, const char* pathAndQuery,
                                                       std::optional<QByteArray> jsonBody,
                                                       std::chrono::milliseconds limit) {
    QNetworkRequest request(url(QString::fromLatin1(pathAndQuery)));
    if (jsonBody) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The deleter schedules the reply's release on every way out of the coroutine, including the
    // throws below.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        network_.sendCustomRequest(request, QByteArray(method), jsonBody.value_or(QByteArray())),
        [](QNetworkReply* r) { r->deleteLater(); });

    bool timedOut = false;
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    // The timer lives in the coroutine frame and goes with it, so a reply that finishes first is
    // never aborted late; the reply is the connection's context object.
    QObject::connect(&limitTimer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    limitTimer.start(limit);

    co_await reply.get();
    if (timedOut)
        throw AppError(QString("%1 %2 timed out after %3 ms")
                           .arg(QString::fromLatin1(method), QString::fromLatin1(pathAndQuery),
                                QString::number(limit.count())));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived at all, as with a refused or reset connection; any
    // real status is returned, not thrown.
    if (status == 0) throw AppError(reply->errorString());
    co_return ControllerResponse{status, reply->readAll()};
}
