#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "models/vpn_status.h"
#include "services/engine/controller_session.h"
#include "services/engine/engine_log_masker.h"
#include "services/engine/engine_options.h"
#include "services/engine/generation.h"
#include "services/engine/tunnel_core_process.h"

class PrivilegedChannel;

// Runs the tunnel core (sing-box) through the privileged channel and reports the tunnel's state as
// VpnStatus snapshots on `statusChanged`. It holds the tunnel's state and runs the start, stop and
// shutdown sequences over three parts: the process (services/engine/tunnel_core_process.h), the
// controller (services/engine/controller_session.h) and the masking of log lines
// (services/engine/engine_log_masker.h).
//
// Overlapping operations are resolved by `_generation`: every start and stop begins a new one, and a start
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
    // Emits the disconnected status at once; the process clean-up goes on in the background.
    [[nodiscard]] QCoro::Task<void> stop();
    // Waits for the clean-up of the last stop, if one is pending.
    [[nodiscard]] QCoro::Task<void> waitForCleanup();
    // The stop used when the application quits: waits a bounded time for a pending clean-up, ends the
    // process, emits nothing.
    [[nodiscard]] QCoro::Task<void> shutdown();
    // Stops timers and the log stream, asks a running process to stop, and closes the status stream.
    void dispose();

    // True when the controller took the mode and reading it back did not contradict it.
    [[nodiscard]] QCoro::Task<bool> switchClashMode(QString mode);
    // True when the controller selected the outbound `tag` in the "proxy" selector.
    [[nodiscard]] QCoro::Task<bool> switchOutbound(QString tag);
    // True while connected when the controller answers within `limit` and the process still runs.
    [[nodiscard]] QCoro::Task<bool> checkTunnel(std::chrono::milliseconds limit);

    // Name shown in status snapshots; set by the owner before each start and after a server switch.
    std::optional<QString> serverName;
    // Receives every log line the engine produces, already masked.
    std::function<void(const LogLine&)> onLogLine;

signals:
    // The status stream. Delivery is queued: a snapshot reaches listeners after the current step.
    void statusChanged(const VpnStatus& status);

private:
    [[nodiscard]] QCoro::Task<bool> _tryLaunchSingBox(QString executable, QString workingDirectory,
                                                      Generation::Token start);
    // Ends a failed start as disconnected, unless a later start or stop has taken over.
    void _failStart(const Generation::Token& start);
    // The process was found gone while connected.
    void _handleProcessExit();
    [[nodiscard]] QCoro::Task<void> _checkProcessAfterFailedPoll();
    void _dropConnection(const QString& reason);
    bool _connected() const { return _state == VpnConnectionState::connected; }
    void _stopActivity();

    VpnStatus _snapshot(VpnConnectionState state) const;
    void _emitStatus();
    void _publishTraffic(const TrafficReading& reading);
    void _publish(const VpnStatus& status);
    void _emitLogLine(const QString& line, std::optional<LogLevel> level = std::nullopt);

    DesktopVpnEngineOptions _options;
    Generation _generation;
    VpnConnectionState _state = VpnConnectionState::disconnected;
    std::optional<QDateTime> _connectedAt;
    bool _statusClosed = false;
    EngineLogMasker _masker;
    ControllerSession _session;
    TunnelCoreProcess _process;
};
