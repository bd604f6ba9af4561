#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>

class ControllerClient;

// What the tunnel core's delay test (GET /proxies/{tag}/delay) found for one outbound.
struct OutboundDelay {
    enum class Outcome {
        measured,  // `milliseconds` holds the figure
        failed,    // the server failed before the time limit: refused, reset, no proper answer
        timedOut,  // no answer within the time limit
        unknown,   // the controller gave no verdict on the server (unknown outbound, bad request, ...)
    };
    Outcome outcome = Outcome::unknown;
    int milliseconds = 0;
};

// The verdict of a delay-test answer that came `elapsed` after the request, whose time limit was
// `limit`. The core answers a frozen server with 504 or 503 alike, so a failure counts as a timeout by
// the time it took, not by its status. A figure of 0 is no verdict: the core itself refuses to report
// one, and a tunnel answering its own handshake is exactly what reads as 0.
OutboundDelay readOutboundDelay(int status, const QByteArray& body, std::chrono::milliseconds elapsed,
                                std::chrono::milliseconds limit);

// Asks the controller of `controller` for its delay test of the outbound `tag`: a request for `page`
// through that outbound's server, which the core gives up after `limit`. No verdict when the controller
// does not answer.
[[nodiscard]] QCoro::Task<OutboundDelay> requestOutboundDelay(ControllerClient& controller, QString tag,
                                                              QUrl page, std::chrono::milliseconds limit);
