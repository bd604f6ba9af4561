/*
 * Runs HTTP GET requests through one QNetworkAccessManager, which is created on first use. A
 * connect limit runs until the request is written, then a receive limit restarts on each sign of
 * activity. Timeouts and transport failures raise AppError, with the URL's query and fragment left
 * out. getBody also rejects any status outside 200 to 299.
 */
#include "platform/http_client.h"

#include <QCoro/QCoroNetworkReply>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "core/app_error.h"

namespace {
// Query and fragment are stripped, so parameters in the URL stay out of error texts.
QString withoutQuery(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// The enum key name, for example "HostNotFoundError", names the transport error.
QString errorName(QNetworkReply::NetworkError error) {
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}
}  // namespace

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) {}

HttpClient::~HttpClient() = default;

QNetworkAccessManager& HttpClient::manager() {
    if (!manager_) manager_ = std::make_unique<QNetworkAccessManager>();
    return *manager_;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // The reply is released with deleteLater, so it is never deleted while Qt is still delivering
    // its signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        manager().get(request), [](QNetworkReply* r) { r->deleteLater(); });

    // Until the request is written the connect limit runs; from then on every sign of life from the
    // server restarts the receive limit.
    QTimer limit;
    limit.setSingleShot(true);
    bool sent = false;
    QString timedOut;
    auto alive = [&] {
        sent = true;
        limit.start(limits_.receive);
    };
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &limit, alive);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &limit, alive);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &limit, alive);
    // Aborting ends the reply, which resumes the co_await below. The message depends on whether
    // the request was ever sent.
    QObject::connect(&limit, &QTimer::timeout, reply.get(), [&] {
        timedOut = sent ? QString("Receive timeout after %1 ms").arg(limits_.receive.count())
                        : QString("Connection timeout after %1 ms").arg(limits_.connect.count());
        reply->abort();
    });
    limit.start(limits_.connect);

    co_await reply.get();
    // Stopped at once, so a timeout cannot fire after the reply has finished.
    limit.stop();

    // Checked before the status, because an aborted reply would otherwise be reported as a plain
    // cancellation.
    if (!timedOut.isEmpty()) throw AppError(timedOut + ": " + withoutQuery(url));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status attribute no HTTP response arrived at all. An error status such as 404
    // still has one and returns normally.
    if (!status.isValid())
        throw AppError(QString("Request to %1 failed: %2").arg(withoutQuery(url), errorName(reply->error())));
    co_return HttpResponse{status.toInt(), reply->readAll()};
}

QCoro::Task<QByteArray> HttpClient::getBody(QUrl url, HttpHeaders headers) {
    const HttpResponse response = co_await get(url, std::move(headers));
    // For example, 204 passes, while 301 raises "HTTP 301 from" the URL.
    if (response.status < 200 || response.status > 299)
        throw AppError(QString("HTTP %1 from %2").arg(response.status).arg(withoutQuery(url)));
    co_return response.body;
}
