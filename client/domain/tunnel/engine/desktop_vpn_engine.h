#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "tunnel/engine/controller_session.h"
#include "tunnel/engine/engine_log_masker.h"
#include "tunnel/engine/engine_options.h"
#include "tunnel/engine/generation.h"
#include "tunnel/engine/tunnel_core_process.h"
#include "tunnel/vpn_status.h"

class PrivilegedChannel;

// Runs the tunnel core (sing-box) through the privileged channel and reports the tunnel's state as
// VpnStatus snapshots on `statusChanged`. It holds the tunnel's state and runs the start, stop and
// shutdown sequences over three parts beside it: the process (tunnel_core_process.h), the controller
// (controller_session.h) and the masking of log lines (engine_log_masker.h).
//
// Overlapping operations are resolved by `generation_`: every start and stop begins a new one, and a start
// gives up silently at the first check after a wait that finds its token overtaken. The engine must
// outlive the operations it runs; the application keeps one for its whole life.
class DesktopVpnEngine : public QObject {
    Q_OBJECT
public:
    explicit DesktopVpnEngine(PrivilegedChannel& channel, DesktopVpnEngineOptions options = {},
                              QObject* parent = nullptr);
    ~DesktopVpnEngine() override;

    // Completes when the tunnel is connected, the start has failed, or a later start or stop has
    // overtaken it. Failures after the state has become connecting end as a disconnected status.
    [[nodiscard]] QCoro::Task<void> start(QString configText);
    // Ends the tunnel: the process is signalled at once and the disconnected status is emitted once it
    // has gone (unless a later start has taken over meanwhile).
    [[nodiscard]] QCoro::Task<void> stop();
    // Waits for the clean-up of the last stop, if one is pending.
    [[nodiscard]] QCoro::Task<void> waitForCleanup();
    // The stop used when the application quits: overtakes a start still under way (its late process is
    // ended too), waits a bounded time for a pending clean-up, ends the process, emits nothing.
    [[nodiscard]] QCoro::Task<void> shutdown();
    // Stops timers and the log stream, asks a running process to stop, and emits no status afterwards.
    void dispose();

    // True when the controller took the mode and reading it back did not contradict it.
    [[nodiscard]] QCoro::Task<bool> switchClashMode(QString mode);
    // True when the controller selected the outbound `tag` in the "proxy" selector.
    [[nodiscard]] QCoro::Task<bool> switchOutbound(QString tag);
    // The core's delay test of the outbound `tag`; no verdict unless connected.
    [[nodiscard]] QCoro::Task<OutboundDelay> testOutboundDelay(QString tag);
    // True while connected when the controller answers within `limit` and the process still runs.
    [[nodiscard]] QCoro::Task<bool> checkTunnel(std::chrono::milliseconds limit);

    // Name shown in status snapshots; set by the owner before each start and after a server switch.
    std::optional<QString> serverName;
    // Receives every log line the engine produces, already masked.
    std::function<void(const LogLine&)> onLogLine;

signals:
    // Every status snapshot, emitted from a queued call: a snapshot reaches the connected slots after
    // the current step.
    void statusChanged(const VpnStatus& status);
    // Posted after a snapshot, so that it arrives once every snapshot before it has been delivered.
    void queuedStatusDelivered();
    // A start failed, for `reason` (the words of its last log line); emitted before its disconnected
    // snapshot, and never for a start that was overtaken.
    void startFailed(const QString& reason);

private:
    // The steps of a start after its state has become connecting. False when the start failed; true when
    // it connected or was overtaken. Raises what a step raised.
    [[nodiscard]] QCoro::Task<bool> _runStart(QString configText, Generation::Token start);
    [[nodiscard]] QCoro::Task<bool> _tryLaunchSingBox(QString executable, QString workingDirectory,
                                                      Generation::Token start);
    // Ends a failed start: its process (if it was launched) is stopped and its document removed; the
    // state becomes disconnected once that is done, unless a later start or stop has taken over.
    [[nodiscard]] QCoro::Task<void> _failStart(Generation::Token start);
    // Ends the current run and reports disconnected once its process has gone, while `operation` holds.
    [[nodiscard]] QCoro::Task<void> _endRun(Generation::Token operation);
    // The process ended on its own.
    void _handleProcessExit();
    void _dropConnection(const QString& reason);
    bool _connected() const { return state_ == VpnConnectionState::connected; }
    void _stopActivity();

    VpnStatus _snapshot(VpnConnectionState state) const;
    void _emitStatus();
    // Completes once every snapshot published so far has reached the connected slots.
    [[nodiscard]] QCoro::Task<void> _queuedStatusDelivered();
    void _publishTraffic(const TrafficReading& reading);
    void _publish(const VpnStatus& status);
    // A line for the user's log tab that the console shows too, behind the engine's prefix.
    void _report(QtMsgType level, const QString& line);
    void _emitLogLine(const QString& line, std::optional<LogLevel> level = std::nullopt);

    DesktopVpnEngineOptions options_;
    Generation generation_;
    VpnConnectionState state_ = VpnConnectionState::disconnected;
    std::optional<QDateTime> connectedAt_;
    bool statusClosed_ = false;
    EngineLogMasker masker_;
    ControllerSession session_;
    TunnelCoreProcess process_;
    // Why the start under way failed, once a step has found out.
    QString startFailure_;
};
