// Controller side of the engine: traffic polling, the live log with its masking, switching mode and
// server, and closing connections before a stop.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "core/app_error.h"
#include "core/console.h"
#include "core/deliverable_settings.h"
#include "services/controller_log_stream.h"
#include "services/desktop_vpn_engine.h"

namespace {

// Upper bound for one speed value; a jump between two totals larger than this is reported as this
// value.
constexpr qint64 kSpeedLimit = 1073741824;

// Throws AppError unless the body parses as a JSON object, so an array, a bare value or broken
// text all end in the caller's catch.
QJsonObject decodeObject(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AppError("Controller answer is not a JSON object");
    return document.object();
}

// A JSON number as a whole number, truncated; 0 when absent.
qint64 wholeNumber(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return 0;
    if (!value.isDouble()) throw AppError("\"" + key + "\" is not a number");
    // toInteger gives the integer only when the double is whole and the truncated fallback
    // otherwise: 12.7 gives 12. A text value throws rather than reading as 0.
    return value.toInteger(static_cast<qint64>(value.toDouble()));
}

// Speed per poll, not per second: 1500 after 1000 gives 500. A last total below 1 gives 0, so a
// reading with no earlier total shows no speed; a total that went down is clamped to 0.
qint64 speed(qint64 total, qint64 lastTotal) {
    if (lastTotal < 1) return 0;
    return std::clamp(total - lastTotal, qint64(0), kSpeedLimit);
}

// The text of a port value as the document holds it: a number in decimal, or a text as it stands.
QString portText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (!value.isDouble()) throw AppError("\"server_port\" is neither a number nor text");
    const double number = value.toDouble();
    // 443.0 is written "443", while 443.5 keeps its fraction.
    return number == std::trunc(number) ? QString::number(value.toInteger(static_cast<qint64>(number)))
                                        : QString::number(number);
}

// An ordered list used as a map: an existing key has its value replaced in place, so a host seen
// in several outbounds stays once, at its first position, with the last value.
void setEntry(QList<QPair<QString, QString>>& map, const QString& key, const QString& value) {
    for (auto& entry : map) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    map.append({key, value});
}

}  // namespace

// Drops any earlier timer first, so at most one poll timer runs; destroying it in _stopPolling
// also stops it.
void DesktopVpnEngine::_startPolling() {
    _stopPolling();
    _pollTimer = std::make_unique<QTimer>();
    _pollTimer->setInterval(_options.pollPeriod);
    connect(_pollTimer.get(), &QTimer::timeout, this, [this] { _pollTraffic(); });
    _pollTimer->start();
}

void DesktopVpnEngine::_stopPolling() {
    _pollTimer.reset();
}

QCoro::Task<void> DesktopVpnEngine::_pollTraffic() {
    if (_state != VpnConnectionState::connected) co_return;
    // The QPointer lets the checks after each await notice that the engine was destroyed
    // meanwhile; `g` makes a stop or new start in between count as well.
    const QPointer<DesktopVpnEngine> self(this);
    const quint64 g = _generation;
    // A poll that finishes after a stop or a new start has nothing to report about the tunnel now.
    const auto current = [&] { return self && _generation == g && _state == VpnConnectionState::connected; };

    bool failed = false;
    try {
        const auto answer =
            co_await _controller.send("GET", "/connections", std::nullopt, _options.pollLimit);
        if (!current()) co_return;
        // A non-200 answer is neither a reading nor a failure: nothing is published and no process
        // check follows.
        if (answer.status != 200) co_return;
        const QJsonObject totals = decodeObject(answer.body);
        const qint64 upload = wholeNumber(totals, "uploadTotal");
        const qint64 download = wholeNumber(totals, "downloadTotal");

        VpnStatus status;
        status.state = VpnConnectionState::connected;
        status.uploadTotal = upload;
        status.downloadTotal = download;
        status.uploadSpeed = speed(upload, _lastUploadTotal);
        status.downloadSpeed = speed(download, _lastDownloadTotal);
        _lastUploadTotal = upload;
        _lastDownloadTotal = download;
        // Time from _connectedAt to the options clock, or 0 when no start time is set.
        status.connectedDuration =
            std::chrono::milliseconds(_connectedAt ? _connectedAt->msecsTo(_options.clock->now()) : 0);
        status.serverName = serverName;
        _publish(status);
    } catch (const std::exception&) {
        failed = true;
    }
    // Only a thrown request or parse error goes on to the process check, and never during a mode
    // switch, when the core may answer slowly.
    if (!failed || !current() || _switchingMode) co_return;

    // Starts as true, so a process check that throws leaves the tunnel connected.
    bool alive = true;
    try {
        alive = co_await _isProcessAlive();
    } catch (const std::exception& error) {
        consoleLine("[Desktop] Process check failed: " + QString::fromUtf8(error.what()));
    }
    if (alive || !current()) co_return;
    consoleLine("[Desktop] sing-box process died");
    // Clears state and start time and ends both timers before the single emit, so the snapshot
    // sent is the disconnected one.
    _state = VpnConnectionState::disconnected;
    _connectedAt.reset();
    _stopPolling();
    _stopProcessMonitor();
    _emitStatus();
}

void DesktopVpnEngine::_startClashLogStream() {
    _cancelLogStream();
    auto* stream = new ControllerLogStream(_controller.url("/logs?level=info"), this);
    connect(stream, &ControllerLogStream::line, this, &DesktopVpnEngine::_handleControllerLogLine);
    connect(stream, &ControllerLogStream::ended, this, [this, stream] {
        // Ignores the end of a stream that was already replaced or cancelled, so it cannot clear
        // the newer subscription or schedule a second release.
        if (_logSubscription != stream) return;
        _logSubscription = nullptr;
        stream->deleteLater();
    });
    _logSubscription = stream;
}

void DesktopVpnEngine::_cancelLogStream() {
    if (!_logSubscription) return;
    ControllerLogStream* stream = _logSubscription;
    // Cleared before cancel, so if cancel reports `ended` at once the handler sees a mismatch and
    // leaves the release to this method.
    _logSubscription = nullptr;
    stream->cancel();
    stream->deleteLater();
}

void DesktopVpnEngine::_handleControllerLogLine(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed, &parseError);
    // A JSON object with a text payload yields the payload; a missing, null or empty payload drops
    // the line. Other payload types and lines that are not JSON objects fall through to the raw,
    // untrimmed line.
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonValue payload = document.object().value("payload");
        if (payload.isUndefined() || payload.isNull()) return;
        if (payload.isString()) {
            if (!payload.toString().isEmpty()) _emitLogLine(payload.toString());
            return;
        }
    }
    _emitLogLine(QString::fromUtf8(line));
}

QCoro::Task<void> DesktopVpnEngine::_gracefulShutdownViaApi() {
    try {
        co_await _controller.send("DELETE", "/connections", std::nullopt, _options.closeConnectionsLimit);
    } catch (const std::exception&) {
        // The process may be gone already; the stop goes on.
    }
}

void DesktopVpnEngine::_emitLogLine(const QString& line) {
    // Blank lines are dropped, every other line is masked before it reaches onLogLine, and nothing
    // is passed on when onLogLine is unset.
    if (line.trimmed().isEmpty()) return;
    const QString masked = _sanitizeLog(line);
    if (onLogLine) onLogLine(masked);
}

// Builds the replacements from each outbound's server and server_port: for "vpn.node.example.org"
// on 8443 it adds "vpn.node.example.org:8443" mapped to the masked host plus ":43", then the bare
// host mapped to the masked host. Absent outbounds give an empty list; non-object elements and
// absent or empty servers are skipped.
void DesktopVpnEngine::_buildSanitizeMap(const QString& configText) {
    QList<QPair<QString, QString>> map;
    try {
        const QJsonObject document = decodeObject(configText.toUtf8());
        const QJsonValue outbounds = document.value("outbounds");
        if (!outbounds.isUndefined() && !outbounds.isNull() && !outbounds.isArray())
            throw AppError("\"outbounds\" is not a list");
        for (const QJsonValue& element : outbounds.toArray()) {
            if (!element.isObject()) continue;
            const QJsonObject outbound = element.toObject();
            const QJsonValue server = outbound.value("server");
            if (server.isUndefined() || server.isNull()) continue;
            if (!server.isString()) throw AppError("\"server\" is not text");
            const QString host = server.toString();
            if (host.isEmpty()) continue;
            const QString maskedHost = _maskHostname(host);
            const QJsonValue port = outbound.value("server_port");
            if (!port.isUndefined() && !port.isNull()) {
                const QString text = portText(port);
                // Ports of three or more characters keep only their last two: "8443" gives "43",
                // while "80" stays "80".
                const QString maskedPort = text.size() >= 3 ? text.right(2) : text;
                setEntry(map, host + ":" + text, maskedHost + ":" + maskedPort);
            }
            setEntry(map, host, maskedHost);
        }
    } catch (const std::exception&) {
        // Keep what was gathered before the fault.
    }
    // Replaces the whole list even when it is empty, so entries from an earlier config never mask
    // lines of the new one.
    _sanitizeMap = std::move(map);
}

QString DesktopVpnEngine::_sanitizeLog(QString line) const {
    // host:port keys go first: replacing the bare host first would change the text so that no
    // host:port key matched, leaving the full port visible.
    for (const auto& [key, value] : _sanitizeMap)
        if (key.contains(':')) line.replace(key, value);
    for (const auto& [key, value] : _sanitizeMap)
        if (!key.contains(':')) line.replace(key, value);
    return line;
}

QString DesktopVpnEngine::_maskHostname(const QString& host) {
    const QString& domain = DeliverableSettings::current().maskDomain;
    const QStringList parts = host.split('.');
    if (parts.size() < 3) return domain;
    return parts.mid(0, parts.size() - 2).join('.') + "." + domain;
}

QCoro::Task<bool> DesktopVpnEngine::switchClashMode(QString mode) {
    // While this runs, _switchingMode keeps failed traffic polls from triggering the process
    // check.
    if (_state != VpnConnectionState::connected) co_return false;
    _switchingMode = true;
    // Cleared on every way out, including an unexpected error.
    const auto clear =
        std::unique_ptr<bool, void (*)(bool*)>(&_switchingMode, [](bool* flag) { *flag = false; });

    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The second attempt waits modeRetryDelay first and gives up if the tunnel dropped
        // meanwhile.
        if (attempt == 2) {
            consoleLine(QString("[Desktop] switchClashMode retry after %1ms delay")
                            .arg(_options.modeRetryDelay.count()));
            co_await _sleep(_options.modeRetryDelay);
            if (_state != VpnConnectionState::connected) co_return false;
        }
        try {
            const QByteArray body = QJsonDocument(QJsonObject{{"mode", mode}}).toJson(QJsonDocument::Compact);
            const auto answer =
                co_await _controller.send("PATCH", "/configs", body, _options.modeRequestLimit);
            consoleLine(QString("[Desktop] switchClashMode(%1): %2 (attempt %3)")
                            .arg(mode, QString::number(answer.status), QString::number(attempt)));
            // A rejected status, a failed verify or a thrown error each move on to the next
            // attempt; after the second the result is false.
            if (answer.status != 204 && answer.status != 200) {
                _emitLogLine(QString("Mode switch failed (HTTP %1)").arg(answer.status));
                continue;
            }
            co_await _sleep(_options.modeVerifyDelay);
            const auto readBack =
                co_await _controller.send("GET", "/configs", std::nullopt, _options.modeRequestLimit);
            // A read-back other than 200 skips verification and counts as success; the check is a
            // case-insensitive containment, so "rule" accepts "Rule".
            if (readBack.status == 200) {
                const QJsonValue value = decodeObject(readBack.body).value("mode");
                if (!value.isUndefined() && !value.isNull() && !value.isString())
                    throw AppError("\"mode\" is not text");
                const QString current = value.toString();
                // An absent mode reads as empty text, which fails the check unless `mode` itself
                // is empty.
                if (!current.toLower().contains(mode.toLower())) {
                    _emitLogLine("Mode verify failed: expected " + mode + ", got " + current);
                    continue;
                }
            }
            _emitLogLine("Mode switched to " + mode + " (verified)");
            co_return true;
        } catch (const std::exception& error) {
            consoleLine(QString("[Desktop] switchClashMode failed (attempt %1): %2")
                            .arg(QString::number(attempt), QString::fromUtf8(error.what())));
            _emitLogLine("Mode switch failed: " + QString::fromUtf8(error.what()));
        }
    }
    co_return false;
}

QCoro::Task<bool> DesktopVpnEngine::switchOutbound(QString tag) {
    // One PUT with no retry: true only for 200 or 204, false for any other status or a thrown
    // error.
    if (_state != VpnConnectionState::connected) co_return false;
    bool switched = false;
    try {
        const QByteArray body = QJsonDocument(QJsonObject{{"name", tag}}).toJson(QJsonDocument::Compact);
        const auto answer =
            co_await _controller.send("PUT", "/proxies/proxy", body, _options.selectorRequestLimit);
        consoleLine(QString("[Desktop] switchOutbound(%1): %2").arg(tag, QString::number(answer.status)));
        switched = answer.status == 204 || answer.status == 200;
    } catch (const std::exception& error) {
        consoleLine("[Desktop] switchOutbound failed: " + QString::fromUtf8(error.what()));
    }
    co_return switched;
}
