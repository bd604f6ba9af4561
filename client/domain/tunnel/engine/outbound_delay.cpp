/*
 * Builds the controller's delay-test request for one outbound, times the answer, and turns its
 * status and JSON body into an OutboundDelay. requestOutboundDelay sends the request, and
 * readOutboundDelay gives the verdict on its own, so a recorded answer can be judged without a
 * controller.
 */
#include "tunnel/engine/outbound_delay.h"

#include <QElapsedTimer>
#include <optional>

#include "core/json_fields.h"
#include "core/log_categories.h"
#include "tunnel/engine/controller_client.h"

OutboundDelay readOutboundDelay(int status, const QByteArray& body, std::chrono::milliseconds elapsed,
                                std::chrono::milliseconds limit) {
    using Outcome = OutboundDelay::Outcome;
    // With a 5000 ms limit, a 504 after 5100 ms is timedOut, and a 503 after 300 ms is failed.
    if (status == 503 || status == 504) return {elapsed >= limit ? Outcome::timedOut : Outcome::failed, 0};
    if (status != 200) return {};
    const auto document = JsonFields::parse(std::string_view(body.constData(), size_t(body.size())));
    if (!document || !document->is_object()) return {};
    std::optional<qint64> delay;
    try {
        delay = JsonFields::optionalInteger(*document, "delay");
    } catch (const std::exception&) {
        return {};
    }
    // A figure above the limit is no verdict either: with a 5000 ms limit, a delay of 6000 gives
    // unknown.
    if (!delay || *delay <= 0 || *delay > limit.count()) return {};
    return {Outcome::measured, int(*delay)};
}

QCoro::Task<OutboundDelay> requestOutboundDelay(ControllerClient& controller, QString tag, QUrl page,
                                                std::chrono::milliseconds limit) {
    // The core answers a frozen server only at its own limit; the request waits a little longer.
    const std::chrono::milliseconds answerLimit = limit + std::chrono::milliseconds(2000);
    // The tag and the whole page address are percent-encoded, so their own "/", "?" or "&" cannot
    // split the path or the query.
    const QString pathAndQuery =
        QString("/proxies/%1/delay?url=%2&timeout=%3")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(tag)),
                 QString::fromLatin1(QUrl::toPercentEncoding(page.toString(QUrl::FullyEncoded))),
                 QString::number(limit.count()));
    const QNetworkRequest request = controller.request(pathAndQuery);
    // Started just before the send, so the elapsed time covers the whole wait for the answer.
    QElapsedTimer stopwatch;
    stopwatch.start();
    OutboundDelay verdict;
    try {
        const auto answer = co_await controller.send(request, "GET", std::nullopt, answerLimit);
        verdict = readOutboundDelay(answer.status, answer.body,
                                    std::chrono::milliseconds(stopwatch.elapsed()), limit);
    } catch (const std::exception& error) {
        qCWarning(lcTunnel).noquote()
            << "[Desktop] Delay test of " + tag + " got no answer: " + QString::fromUtf8(error.what());
    }
    co_return verdict;
}
