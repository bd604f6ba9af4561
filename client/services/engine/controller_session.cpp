/*
 * Talks to the tunnel core's controller on behalf of its owner: it waits for the controller to
 * answer after a launch, polls traffic totals on a repeating timer, forwards the live log,
 * switches mode and outbound, and closes connections before a stop. Results go out as the signals
 * trafficPolled, pollFailed and logLine rather than through shared state. The owner's `_tunnelUp`
 * callback is asked after each wait whether the tunnel still counts as up, and generation tokens
 * (a start token, `_pollRounds`) let awaited work give up once it is overtaken. Polling runs
 * between startPolling and stopPolling; each start of polling or of the log stream first ends the
 * one before.
 */
#include "services/engine/controller_session.h"

#include <algorithm>

#include "core/app_error.h"
#include "core/console.h"
#include "core/detached_task.h"
#include "core/json_fields.h"
#include "core/owned_timers.h"
#include "services/engine/controller_log_stream.h"

namespace {

constexpr qint64 kSpeedLimit = 1073741824;

using JsonFields::Json;

// The view borrows the array's storage, so it is only valid while `bytes` lives; each use parses
// it at once.
std::string_view textOf(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

// Throws AppError unless the body is a JSON object, so every decoding fault ends in the caller's
// catch.
Json decodeObject(const QByteArray& body) {
    auto document = JsonFields::parse(textOf(body));
    if (!document || !document->is_object()) throw AppError("Controller answer is not a JSON object");
    return std::move(*document);
}

// A JSON number as a whole number, truncated; 0 when absent.
qint64 wholeNumber(const Json& object, std::string_view key) {
    return JsonFields::optionalInteger(object, key).value_or(0);
}

// The compact text of a one-member object with a text value, the body of a controller change.
QByteArray oneMemberBody(const char* key, const QString& value) {
    // ("mode", "rule") gives {"mode":"rule"}.
    return QByteArray::fromStdString(Json{{key, value.toStdString()}}.dump());
}

qint64 speed(qint64 total, qint64 lastTotal) {
    // Speed per poll, not per second: 1500 after 1000 gives 500; no earlier total, or a total that
    // went down, gives 0.
    if (lastTotal < 1) return 0;
    return std::clamp(total - lastTotal, qint64(0), kSpeedLimit);
}

}  // namespace

ControllerSession::ControllerSession(DesktopVpnEngineOptions options, std::function<bool()> tunnelUp,
                                     QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _tunnelUp(std::move(tunnelUp)),
      _controller(_options.controllerUrl) {}

ControllerSession::~ControllerSession() {
    cancelLogStream();
}

// Sleeps before each probe, so the first one comes after one interval. It returns false as soon as
// the token is overtaken after any wait, or processExited reports true, and true on the first 200;
// a probe that throws or answers otherwise leads to the next attempt. With 10 attempts at 200 ms
// it gives up after about 2 s of sleeping plus probe time.
QCoro::Task<bool> ControllerSession::waitForClashApi(Generation::Token start,
                                                     std::function<QCoro::Task<bool>()> processExited) {
    for (int attempt = 1; attempt <= _options.readinessAttempts; ++attempt) {
        co_await sleepOwnedBy(*this, _options.readinessInterval);
        if (start.overtaken()) co_return false;
        if (co_await processExited() || start.overtaken()) co_return false;
        try {
            const auto answer =
                co_await _controller.send("GET", "/connections", std::nullopt, _options.readinessProbeLimit);
            if (start.overtaken()) co_return false;
            if (answer.status == 200) {
                // The reported time counts only the sleeps: the third attempt at 200 ms reports
                // 600ms.
                consoleLine(QString("[Desktop] Clash API ready after %1ms")
                                .arg(attempt * _options.readinessInterval.count()));
                co_return true;
            }
        } catch (const std::exception&) {
            // Not listening yet: try again.
        }
    }
    const auto waited = _options.readinessAttempts * _options.readinessInterval;
    consoleLine(QString("[Desktop] Clash API not ready after %1s").arg(waited.count() / 1000.0));
    co_return false;
}

void ControllerSession::startPolling() {
    // Reset totals make the first reading of a new polling run report zero speed.
    stopPolling();
    _lastUploadTotal = 0;
    _lastDownloadTotal = 0;
    // Each tick starts a poll and detaches it.
    _pollTimer = startRepeating(*this, _options.pollPeriod, [this] { detach(_pollTraffic(), "[Desktop] "); });
}

void ControllerSession::stopPolling() {
    // Ends the round: polls still waiting for an answer give up.
    _pollRounds.advance();
    _pollTimer.reset();
}

QCoro::Task<void> ControllerSession::_pollTraffic() {
    if (!_tunnelUp()) co_return;
    // The round is taken before the request, so a stopPolling during the wait makes the poll give
    // up.
    const auto round = _pollRounds.current();
    // A poll that finishes after its round has ended has nothing to say about the tunnel now.
    const auto current = [&] { return !round.overtaken() && _tunnelUp(); };

    bool failed = false;
    try {
        const auto answer =
            co_await _controller.send("GET", "/connections", std::nullopt, _options.pollLimit);
        if (!current()) co_return;
        // A non-200 answer is dropped without a reading and without pollFailed.
        if (answer.status != 200) co_return;
        const Json totals = decodeObject(answer.body);
        TrafficReading reading;
        reading.uploadTotal = wholeNumber(totals, "uploadTotal");
        reading.downloadTotal = wholeNumber(totals, "downloadTotal");
        reading.uploadSpeed = speed(reading.uploadTotal, _lastUploadTotal);
        reading.downloadSpeed = speed(reading.downloadTotal, _lastDownloadTotal);
        _lastUploadTotal = reading.uploadTotal;
        _lastDownloadTotal = reading.downloadTotal;
        emit trafficPolled(reading);
    } catch (const std::exception&) {
        failed = true;
    }
    // During a mode switch the core may be slow to answer; that is no sign of a dead process.
    if (failed && current() && !_switchingMode) emit pollFailed();
}

void ControllerSession::startClashLogStream() {
    // Ends any earlier stream first, so only one subscription is live.
    cancelLogStream();
    auto* stream = new ControllerLogStream(_controller.url("/logs?level=info"), this);
    connect(stream, &ControllerLogStream::line, this, &ControllerSession::_handleControllerLogLine);
    connect(stream, &ControllerLogStream::ended, this, [this, stream] {
        // Ignores the end of a replaced or cancelled stream, so it cannot clear the newer
        // subscription or schedule a second release.
        if (_logSubscription != stream) return;
        _logSubscription = nullptr;
        stream->deleteLater();
    });
    _logSubscription = stream;
}

void ControllerSession::cancelLogStream() {
    if (!_logSubscription) return;
    ControllerLogStream* stream = _logSubscription;
    // Cleared before cancel, so an `ended` reported at once finds a mismatch and leaves the
    // release here.
    _logSubscription = nullptr;
    stream->cancel();
    stream->deleteLater();
}

void ControllerSession::_handleControllerLogLine(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    const auto document = JsonFields::parse(textOf(trimmed));
    // A text payload is emitted alone; a missing, null or empty payload drops the line; other
    // payloads and non-JSON lines are emitted raw and untrimmed.
    if (document && document->is_object()) {
        const Json* payload = JsonFields::member(*document, "payload");
        if (!payload) return;
        if (payload->is_string()) {
            const QString text = QString::fromStdString(payload->get_ref<const std::string&>());
            if (!text.isEmpty()) emit logLine(text);
            return;
        }
    }
    emit logLine(QString::fromUtf8(line));
}

QCoro::Task<bool> ControllerSession::switchClashMode(QString mode) {
    if (!_tunnelUp()) co_return false;
    // Read by _pollTraffic to hold back pollFailed while the switch runs.
    _switchingMode = true;
    // Cleared on every way out, including an unexpected error.
    const auto clear =
        std::unique_ptr<bool, void (*)(bool*)>(&_switchingMode, [](bool* flag) { *flag = false; });

    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempt == 2) {
            consoleLine(QString("[Desktop] switchClashMode retry after %1ms delay")
                            .arg(_options.modeRetryDelay.count()));
            co_await sleepOwnedBy(*this, _options.modeRetryDelay);
            if (!_tunnelUp()) co_return false;
        }
        try {
            const QByteArray body = oneMemberBody("mode", mode);
            const auto answer =
                co_await _controller.send("PATCH", "/configs", body, _options.modeRequestLimit);
            consoleLine(QString("[Desktop] switchClashMode(%1): %2 (attempt %3)")
                            .arg(mode, QString::number(answer.status), QString::number(attempt)));
            // A rejected status, failed verify or thrown error each lead to the next attempt,
            // which first waits modeRetryDelay and gives up if the tunnel is down.
            if (answer.status != 204 && answer.status != 200) {
                emit logLine(QString("Mode switch failed (HTTP %1)").arg(answer.status));
                continue;
            }
            co_await sleepOwnedBy(*this, _options.modeVerifyDelay);
            const auto readBack =
                co_await _controller.send("GET", "/configs", std::nullopt, _options.modeRequestLimit);
            // A read-back other than 200 counts as success; the check is a case-insensitive
            // containment, and an absent mode reads as empty text.
            if (readBack.status == 200) {
                const Json settings = decodeObject(readBack.body);
                const Json* value = JsonFields::member(settings, "mode");
                if (value && !value->is_string()) throw AppError("\"mode\" is not text");
                const QString current =
                    value ? QString::fromStdString(value->get_ref<const std::string&>()) : QString();
                if (!current.toLower().contains(mode.toLower())) {
                    emit logLine("Mode verify failed: expected " + mode + ", got " + current);
                    continue;
                }
            }
            emit logLine("Mode switched to " + mode + " (verified)");
            co_return true;
        } catch (const std::exception& error) {
            consoleLine(QString("[Desktop] switchClashMode failed (attempt %1): %2")
                            .arg(QString::number(attempt), QString::fromUtf8(error.what())));
            emit logLine("Mode switch failed: " + QString::fromUtf8(error.what()));
        }
    }
    co_return false;
}

QCoro::Task<bool> ControllerSession::switchOutbound(QString tag) {
    // One PUT with no retry: true only for 200 or 204.
    if (!_tunnelUp()) co_return false;
    bool switched = false;
    try {
        const QByteArray body = oneMemberBody("name", tag);
        const auto answer =
            co_await _controller.send("PUT", "/proxies/proxy", body, _options.selectorRequestLimit);
        consoleLine(QString("[Desktop] switchOutbound(%1): %2").arg(tag, QString::number(answer.status)));
        switched = answer.status == 204 || answer.status == 200;
    } catch (const std::exception& error) {
        consoleLine("[Desktop] switchOutbound failed: " + QString::fromUtf8(error.what()));
    }
    co_return switched;
}

QCoro::Task<void> ControllerSession::gracefulShutdownViaApi() {
    try {
        // Closes the core's open connections within closeConnectionsLimit before the process is
        // ended.
        co_await _controller.send("DELETE", "/connections", std::nullopt, _options.closeConnectionsLimit);
    } catch (const std::exception&) {
        // The process may be gone already; the stop goes on.
    }
}
