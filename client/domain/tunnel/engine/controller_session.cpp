/*
 * Drives the core's controller through one ControllerClient. `claimController` picks the endpoint
 * and rewrites the config, `waitForClashApi` probes until the launched core answers, and polling,
 * the log stream and the switch requests then all go to that endpoint. Polls run in rounds kept by
 * `pollRounds_`: after each await a poll checks its round token and `tunnelUp_`, so a late answer
 * from an ended round emits nothing. `switchingMode_` stays set for the length of a mode switch,
 * so poll failures during it are not reported. A successful mode or outbound switch ends with
 * DELETE /connections.
 */
#include "tunnel/engine/controller_session.h"

#include <algorithm>

#include "core/app_error.h"
#include "core/detached_task.h"
#include "core/json_fields.h"
#include "core/log_categories.h"
#include "core/owned_timers.h"
#include "tunnel/engine/controller_log_stream.h"

namespace {

// Upper bound for a reported speed; a larger difference between two totals is clamped to it.
constexpr qint64 kSpeedLimit = 1073741824;

using JsonFields::Json;

// The view points into the buffer of `bytes`, so it is valid only while `bytes` lives unchanged.
std::string_view textOf(const QByteArray& bytes) {
    return {bytes.constData(), size_t(bytes.size())};
}

// Throws AppError when parsing yields nothing, or when it yields JSON that is not an object, such
// as `[]` or `42`.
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
    // For example, key "mode" and value "rule" give {"mode":"rule"}; dump() without an indent adds
    // no spaces.
    return QByteArray::fromStdString(Json{{key, value.toStdString()}}.dump());
}

// The log level of a controller log entry's `type`; none for a type the core does not use.
std::optional<LogLevel> levelOfType(const QString& type) {
    // Matching is exact and case-sensitive, so "WARN" gets no level.
    if (type == u"error" || type == u"fatal" || type == u"panic") return LogLevel::error;
    if (type == u"warn" || type == u"warning") return LogLevel::warn;
    if (type == u"info") return LogLevel::info;
    if (type == u"debug" || type == u"trace") return LogLevel::debug;
    return std::nullopt;
}

// When there is no previous total (0 after startPolling), the speed is 0 rather than the whole
// total. A total below the last one also gives 0; for example, 5000 after 3000 gives 2000.
qint64 speed(qint64 total, qint64 lastTotal) {
    if (lastTotal < 1) return 0;
    return std::clamp(total - lastTotal, qint64(0), kSpeedLimit);
}

}  // namespace

// The client starts at the options' controller URL with no secret; `claimController` later
// replaces both.
ControllerSession::ControllerSession(DesktopVpnEngineOptions options, std::function<bool()> tunnelUp,
                                     QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      tunnelUp_(std::move(tunnelUp)),
      controller_(ControllerEndpoint{options_.controllerUrl, {}}) {}

// Cancels the stream first so that it emits nothing into this object while it is being destroyed.
ControllerSession::~ControllerSession() {
    cancelLogStream();
}

// Both throwing calls run before `controller_` is touched, so a failed claim leaves the previous
// endpoint in place.
QString ControllerSession::claimController(const QString& configText) {
    ControllerEndpoint endpoint = claimControllerEndpoint(options_.controllerUrl);
    const QString document = withControllerEndpoint(configText, endpoint);
    // Port 0 asks for any free port: getting another one is no news then.
    if (options_.controllerUrl.port() > 0 && endpoint.url.port() != options_.controllerUrl.port())
        qCInfo(lcTunnel).noquote() << QString("[Desktop] Controller port %1 is taken; using %2")
                                          .arg(QString::number(options_.controllerUrl.port()),
                                               endpoint.address());
    controller_.setEndpoint(std::move(endpoint));
    return document;
}

// Only a 401 counts as a refusal. Any other status, such as a 200 from a program that ignores
// tokens or a 404, gives false. Exceptions from `send` propagate to the caller's catch.
QCoro::Task<bool> ControllerSession::_refusesStrangers() {
    if (controller_.endpoint().secret.isEmpty()) co_return true;
    // A token that cannot be the secret: only a controller that checks its secret refuses it.
    const QNetworkRequest stranger = controller_.requestWithToken("/version", "-");
    const auto answer =
        co_await controller_.send(stranger, "GET", std::nullopt, options_.readinessProbeLimit);
    co_return answer.status == 401;
}

QCoro::Task<bool> ControllerSession::waitForClashApi(Generation::Token start,
                                                     std::function<QCoro::Task<bool>()> processExited) {
    // Makes the warning about another program appear once per wait rather than once per pass.
    bool strangerReported = false;
    const std::chrono::milliseconds budget = options_.readinessAttempts * options_.readinessInterval;
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds delay = options_.readinessFirstDelay;
    for (;;) {
        if (start.overtaken()) co_return false;
        // The token is checked again after `processExited` because a newer launch may overtake it
        // while this coroutine is suspended.
        if (co_await processExited() || start.overtaken()) co_return false;
        try {
            // Asked first, so that the secret never goes to a program that answers without it.
            const bool ours = co_await _refusesStrangers();
            if (start.overtaken()) co_return false;
            if (!ours) {
                if (!std::exchange(strangerReported, true))
                    qCWarning(lcTunnel).noquote() << "[Desktop] Another program answers on " +
                                                         controller_.endpoint().address() +
                                                         "; waiting for our tunnel core";
            } else {
                // The request bearing the secret goes out only after the identity check. A 200
                // ends the wait; any other status just leads to another pass.
                const auto answer = co_await controller_.send("GET", "/connections", std::nullopt,
                                                              options_.readinessProbeLimit);
                if (start.overtaken()) co_return false;
                if (answer.status == 200) {
                    qCDebug(lcTunnel).noquote()
                        << QString("[Desktop] Clash API ready after %1ms").arg(waited.count());
                    co_return true;
                }
            }
        } catch (const std::exception&) {
            // Not listening yet: try again.
        }
        // The budget is checked after a probe, so a probe still runs once `waited` reaches the
        // budget, and a zero budget gives exactly one probe.
        if (waited >= budget) break;
        // The pause doubles each pass but never exceeds the interval or the remaining budget. For
        // example, a first delay of 100ms, an interval of 500ms and a budget of 5000ms give pauses
        // of 100, 200, 400, 500, 500 and so on, until 5000 is reached.
        const auto pause = std::min({delay, options_.readinessInterval, budget - waited});
        co_await sleepOwnedBy(*this, pause);
        waited += pause;
        delay *= 2;
    }
    qCWarning(lcTunnel).noquote()
        << QString("[Desktop] Clash API not ready after %1s").arg(waited.count() / 1000.0);
    co_return false;
}

// Stopping first advances the round, so polls still in flight from an earlier round stay silent.
// The zeroed totals make the first reading report speed 0.
void ControllerSession::startPolling() {
    stopPolling();
    lastUploadTotal_ = 0;
    lastDownloadTotal_ = 0;
    // Each tick starts its own detached poll and the next tick does not wait for it, so polls can
    // overlap.
    pollTimer_ = startRepeating(*this, options_.pollPeriod,
                                [this] { detach(_pollTraffic(), lcTunnel(), "[Desktop] "); });
}

void ControllerSession::stopPolling() {
    // Ends the round: polls still waiting for an answer give up.
    pollRounds_.advance();
    // Destroying the timer means no further tick fires.
    pollTimer_.reset();
}

// Checked before the request as well, so nothing is sent while the tunnel is down.
QCoro::Task<void> ControllerSession::_pollTraffic() {
    if (!tunnelUp_()) co_return;
    const auto round = pollRounds_.current();
    // A poll that finishes after its round has ended has nothing to say about the tunnel now.
    const auto current = [&] { return !round.overtaken() && tunnelUp_(); };

    bool failed = false;
    try {
        const auto answer =
            co_await controller_.send("GET", "/connections", std::nullopt, options_.pollLimit);
        // Checked before any field is read, so a stale answer neither emits a reading nor moves
        // the last totals.
        if (!current()) co_return;
        // A non-200 answer is neither a reading nor a failure and emits nothing. Only exceptions,
        // such as no answer or a body that is not an object, set `failed`.
        if (answer.status != 200) co_return;
        const Json totals = decodeObject(answer.body);
        TrafficReading reading;
        reading.uploadTotal = wholeNumber(totals, "uploadTotal");
        reading.downloadTotal = wholeNumber(totals, "downloadTotal");
        reading.uploadSpeed = speed(reading.uploadTotal, lastUploadTotal_);
        reading.downloadSpeed = speed(reading.downloadTotal, lastDownloadTotal_);
        // A missing or non-array `connections` leaves the count at 0.
        if (const Json* connections = JsonFields::member(totals, "connections");
            connections && connections->is_array())
            reading.connectionCount = int(connections->size());
        // The totals are stored only after both speeds have been computed from the old values.
        lastUploadTotal_ = reading.uploadTotal;
        lastDownloadTotal_ = reading.downloadTotal;
        emit trafficPolled(reading);
    } catch (const std::exception&) {
        failed = true;
    }
    // During a mode switch the core may be slow to answer; that is no sign of a dead process.
    if (failed && current() && !switchingMode_) emit pollFailed();
}

void ControllerSession::startClashLogStream() {
    cancelLogStream();
    // The stream is parented to this session and uses a request carrying the current endpoint's
    // secret.
    auto* stream = new ControllerLogStream(controller_.request("/logs?level=info"), this);
    connect(stream, &ControllerLogStream::line, this, &ControllerSession::_handleControllerLogLine);
    // The identity check stops a replaced stream from clearing its successor. A cancelled stream
    // emits nothing, and cancelLogStream schedules its deletion.
    connect(stream, &ControllerLogStream::ended, this, [this, stream] {
        if (logSubscription_ != stream) return;
        logSubscription_ = nullptr;
        stream->deleteLater();
    });
    logSubscription_ = stream;
}

// The pointer is cleared before `cancel` so that a later start sees no stream. deleteLater is used
// rather than delete because a slot reached from the stream's own `line` signal may call this.
void ControllerSession::cancelLogStream() {
    if (!logSubscription_) return;
    ControllerLogStream* stream = logSubscription_;
    logSubscription_ = nullptr;
    stream->cancel();
    stream->deleteLater();
}

// A JSON object with a text `payload` becomes an entry with the level of its `type`. An object
// whose payload is absent or null is dropped, and so is an empty text payload. Anything else (not
// JSON, not an object, or a payload of another kind) is passed on as the untrimmed line's text.
void ControllerSession::_handleControllerLogLine(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    const auto document = JsonFields::parse(textOf(trimmed));
    if (document && document->is_object()) {
        const Json* payload = JsonFields::member(*document, "payload");
        if (!payload || payload->is_null()) return;
        if (payload->is_string()) {
            const QString text = QString::fromStdString(payload->get_ref<const std::string&>());
            const Json* type = JsonFields::member(*document, "type");
            const QString typeText = type && type->is_string()
                                         ? QString::fromStdString(type->get_ref<const std::string&>())
                                         : QString();
            // A missing or unknown `type` makes levelOfType give nullopt.
            if (!text.isEmpty()) emit logLine(LogLine(text, levelOfType(typeText)));
            return;
        }
    }
    emit logLine(QString::fromUtf8(line));
}

// At most two attempts. A failed status, a contradicting read-back or an exception each move on to
// the retry, and after the second attempt the method returns false.
QCoro::Task<bool> ControllerSession::switchClashMode(QString mode) {
    if (!tunnelUp_()) co_return false;
    switchingMode_ = true;
    // Cleared on every way out, including an unexpected error.
    const auto clear =
        std::unique_ptr<bool, void (*)(bool*)>(&switchingMode_, [](bool* flag) { *flag = false; });

    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempt == 2) {
            qCDebug(lcTunnel).noquote() << QString("[Desktop] switchClashMode retry after %1ms delay")
                                               .arg(options_.modeRetryDelay.count());
            co_await sleepOwnedBy(*this, options_.modeRetryDelay);
            // The tunnel may have gone down during the delay, in which case the retry is
            // abandoned.
            if (!tunnelUp_()) co_return false;
        }
        try {
            const QByteArray body = oneMemberBody("mode", mode);
            const auto answer =
                co_await controller_.send("PATCH", "/configs", body, options_.modeRequestLimit);
            qCDebug(lcTunnel).noquote()
                << QString("[Desktop] switchClashMode(%1): %2 (attempt %3)")
                       .arg(mode, QString::number(answer.status), QString::number(attempt));
            if (answer.status != 204 && answer.status != 200) {
                emit logLine(QString("Mode switch failed (HTTP %1)").arg(answer.status));
                continue;
            }
            co_await sleepOwnedBy(*this, options_.modeVerifyDelay);
            const auto readBack =
                co_await controller_.send("GET", "/configs", std::nullopt, options_.modeRequestLimit);
            // A read-back that is not 200 contradicts nothing, so the switch still counts as done.
            if (readBack.status == 200) {
                const Json settings = decodeObject(readBack.body);
                const Json* value = JsonFields::member(settings, "mode");
                // A mode that is present but not text throws into the catch below, which counts as
                // a failed attempt. An absent mode reads as empty and fails the check unless
                // `mode` is empty too.
                if (value && !value->is_string()) throw AppError("\"mode\" is not text");
                const QString current =
                    value ? QString::fromStdString(value->get_ref<const std::string&>()) : QString();
                // The check is case-insensitive containment, not equality; for example, asking for
                // "rule" accepts "Rule".
                if (!current.toLower().contains(mode.toLower())) {
                    emit logLine("Mode verify failed: expected " + mode + ", got " + current);
                    continue;
                }
            }
            emit logLine("Mode switched to " + mode + " (verified)");
            // The close is awaited before returning true. A failure there is only logged and does
            // not change the answer.
            co_await _closeConnectionsAfterSwitch();
            co_return true;
        } catch (const std::exception& error) {
            qCWarning(lcTunnel).noquote() << QString("[Desktop] switchClashMode failed (attempt %1): %2")
                                                 .arg(QString::number(attempt), AppError::textOf(error));
            emit logLine("Mode switch failed: " + AppError::textOf(error));
        }
    }
    co_return false;
}

// A single attempt. Any status other than 200 or 204, or an exception, returns false and closes no
// connections.
QCoro::Task<bool> ControllerSession::switchOutbound(QString tag) {
    if (!tunnelUp_()) co_return false;
    bool switched = false;
    try {
        const QByteArray body = oneMemberBody("name", tag);
        const auto answer =
            co_await controller_.send("PUT", "/proxies/proxy", body, options_.selectorRequestLimit);
        qCDebug(lcTunnel).noquote()
            << QString("[Desktop] switchOutbound(%1): %2").arg(tag, QString::number(answer.status));
        switched = answer.status == 204 || answer.status == 200;
    } catch (const std::exception& error) {
        qCWarning(lcTunnel).noquote() << "[Desktop] switchOutbound failed: " + AppError::textOf(error);
    }
    if (switched) co_await _closeConnectionsAfterSwitch();
    co_return switched;
}

QCoro::Task<OutboundDelay> ControllerSession::testDelay(QString tag) {
    // Uses this session's client, so the request reaches the claimed endpoint, with the options'
    // test URL and limit.
    co_return co_await requestOutboundDelay(controller_, std::move(tag), options_.delayTestUrl,
                                            options_.delayTestLimit);
}

// Unlike waitForClashApi, this makes no identity check and ignores `tunnelUp_`: a single GET
// /connections, with 200 as the only yes.
QCoro::Task<bool> ControllerSession::answers(std::chrono::milliseconds limit) {
    bool answered = false;
    try {
        const auto answer = co_await controller_.send("GET", "/connections", std::nullopt, limit);
        answered = answer.status == 200;
    } catch (const std::exception&) {
        // Refused, reset or too slow: not answering.
    }
    co_return answered;
}

// The status is returned unchecked; one caller logs it and the other discards it.
QCoro::Task<int> ControllerSession::_closeConnections() {
    const auto answer =
        co_await controller_.send("DELETE", "/connections", std::nullopt, options_.closeConnectionsLimit);
    co_return answer.status;
}

QCoro::Task<void> ControllerSession::_closeConnectionsAfterSwitch() {
    // Connections that entered from the TUN are not registered with the selector, so the core leaves
    // them on the old server (or route) until they end; closed now, they reconnect through the new one.
    try {
        const int status = co_await _closeConnections();
        qCInfo(lcTunnel).noquote() << QString("[Desktop] closeConnections after switch: %1").arg(status);
    } catch (const std::exception& error) {
        qCWarning(lcTunnel).noquote()
            << "[Desktop] closeConnections after switch failed: " + AppError::textOf(error);
    }
}

// Unlike the close after a switch, nothing is logged here and the status is dropped.
QCoro::Task<void> ControllerSession::gracefulShutdownViaApi() {
    try {
        co_await _closeConnections();
    } catch (const std::exception&) {
        // The process may be gone already; the stop goes on.
    }
}
