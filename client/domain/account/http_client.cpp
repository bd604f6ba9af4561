#include "account/http_client.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <coroutine>

#include "core/app_error.h"

namespace {
QString withoutQuery(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

QString errorName(QNetworkReply::NetworkError error) {
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

// Waits for a reply's end and resumes the waiting coroutine from the event loop. Resuming it inside the
// reply's own `finished` (which abort() emits on the caller's stack, and Qt's network code from inside
// the reply's own slots) would run everything the caller does next, up to the destruction of the reply
// and of its manager, beneath frames of the reply that are still to return.
class ReplyFinished {
public:
    explicit ReplyFinished(QNetworkReply* reply) : reply_(reply) {}
    bool await_ready() const { return reply_->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        QObject::connect(
            reply_, &QNetworkReply::finished, reply_, [waiting] { waiting.resume(); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const {}

private:
    QNetworkReply* reply_;
};

}  // namespace

HttpClient::HttpClient(HttpLimits limits) : limits_(limits) {}

HttpClient::~HttpClient() = default;

std::shared_ptr<QNetworkAccessManager> HttpClient::_manager() {
    if (!manager_)
        manager_ = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                          [](QNetworkAccessManager* m) { m->deleteLater(); });
    return manager_;
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers) {
    // The request keeps what it uses: its own share of the manager (whose replies are its children) and
    // a copy of the limits, so that it runs to its end even when this client goes away meanwhile. Both
    // are taken before the first suspension, while `this` is certainly alive.
    const std::shared_ptr<QNetworkAccessManager> manager = _manager();
    const HttpLimits limits = limits_;

    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        manager->get(request), [](QNetworkReply* r) { r->deleteLater(); });

    // Until the request is written the connect limit runs; from then on every sign of life from the
    // server restarts the receive limit.
    QTimer limit;
    limit.setSingleShot(true);
    bool sent = false;
    QString timedOut;
    auto alive = [&] {
        sent = true;
        limit.start(limits.receive);
    };
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &limit, alive);
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &limit, alive);
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &limit, alive);
    QObject::connect(&limit, &QTimer::timeout, reply.get(), [&] {
        timedOut = sent ? QString("Receive timeout after %1 ms").arg(limits.receive.count())
                        : QString("Connection timeout after %1 ms").arg(limits.connect.count());
        reply->abort();
    });
    limit.start(limits.connect);

    co_await ReplyFinished(reply.get());
    limit.stop();

    if (!timedOut.isEmpty()) throw AppError(timedOut + ": " + withoutQuery(url));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw AppError(QString("Request to %1 failed: %2").arg(withoutQuery(url), errorName(reply->error())));
    co_return HttpResponse{status.toInt(), reply->readAll()};
}

QCoro::Task<QByteArray> HttpClient::getBody(QUrl url, HttpHeaders headers) {
    const HttpResponse response = co_await get(url, std::move(headers));
    if (response.status < 200 || response.status > 299)
        throw AppError(QString("HTTP %1 from %2").arg(QString::number(response.status), withoutQuery(url)));
    co_return response.body;
}
