#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/completion.h"
#include "models/vpn_status.h"
#include "services/controller_client.h"

class PrivilegedChannel;
class ControllerLogStream;

// Periods and limits of the engine. The defaults are the product's; tests shorten them.
struct DesktopVpnEngineOptions {
    QUrl controllerUrl{QStringLiteral("http://127.0.0.1:9090")};
    std::chrono::milliseconds readinessInterval{200};
    int readinessAttempts = 75;
    std::chrono::milliseconds readinessProbeLimit{1000};
    std::chrono::milliseconds monitorPeriod{3000};
    std::chrono::milliseconds pollPeriod{1000};
    std::chrono::milliseconds pollLimit{2000};
    // Between two looks for a stopping tunnel core (leftover check, clean-up, shutdown).
    std::chrono::milliseconds stopCheckInterval{500};
    std::chrono::milliseconds shutdownCleanupLimit{5000};
    std::chrono::milliseconds closeConnectionsLimit{1000};
    std::chrono::milliseconds modeRequestLimit{2000};
    std::chrono::milliseconds modeVerifyDelay{200};
    std::chrono::milliseconds modeRetryDelay{500};
    std::chrono::milliseconds selectorRequestLimit{3000};
    Clock* clock = &Clock::system();
};

// Runs the tunnel core (sing-box) through the privileged channel and reports the tunnel's state as
// VpnStatus snapshots on `statusChanged`. The process side (start, stop, the leftover check, the monitor,
// clean-up) lives in desktop_vpn_engine.cpp, the controller side (traffic polling, the live log and its
// masking, mode and server switching) in desktop_vpn_engine_controller.cpp.
//
// Overlapping operations are resolved by `_generation`: every start and stop adds one, and a start gives
// up silently at the first check after a wait that finds it changed. The engine must outlive the
// operations it runs; the application keeps one for its whole life.
class DesktopVpnEngine : public QObject {
    Q_OBJECT
public:
    explicit DesktopVpnEngine(PrivilegedChannel& channel, DesktopVpnEngineOptions options = {},
                              QObject* parent = nullptr);
    ~DesktopVpnEngine() override;

    // Completes when the tunnel is connected, the start has failed, or a later start or stop has
    // overtaken it. Failures after the state has become connecting end as a disconnected status.
    QCoro::Task<void> start(QString configText);
    // Emits the disconnected status at once; the process clean-up goes on in the background.
    QCoro::Task<void> stop();
    // Waits for the clean-up of the last stop, if one is pending.
    QCoro::Task<void> waitForCleanup();
    // The stop used when the application quits: waits a bounded time for a pending clean-up, ends the
    // process, emits nothing.
    QCoro::Task<void> shutdown();
    // Stops timers and the log stream, asks a running process to stop, and closes the status stream.
    void dispose();

    // True when the controller took the mode and reading it back did not contradict it.
    QCoro::Task<bool> switchClashMode(QString mode);
    // True when the controller selected the outbound `tag` in the "proxy" selector.
    QCoro::Task<bool> switchOutbound(QString tag);

    // Name shown in status snapshots; set by the owner before each start and after a server switch.
    std::optional<QString> serverName;
    // Receives every log line the engine produces, already masked.
    std::function<void(const QString&)> onLogLine;

    // The log-masking table and its steps, open to tests.
    void _buildSanitizeMap(const QString& configText);
    QString _sanitizeLog(QString line) const;
    static QString _maskHostname(const QString& host);
    const QList<QPair<QString, QString>>& _sanitizeEntries() const { return _sanitizeMap; }

signals:
    // The status stream. Delivery is queued: a snapshot reaches listeners after the current step.
    void statusChanged(const VpnStatus& status);

private:
    // A "launch" call that has not answered yet. A stop or start that overtakes the launching start takes
    // it in hand, so the process it may still start is stopped instead of running on unnoticed.
    struct PendingLaunch {
        Completion answered;
        qint64 pid = 0;
    };

    // Process side.
    QString _getWorkingDirectory() const;
    std::optional<QString> _findSingBoxBinary(const QString& workingDirectory) const;
    QCoro::Task<void> _killOrphanProcesses(quint64 generation);
    QCoro::Task<bool> _tryLaunchSingBox(QString executable, QString workingDirectory, quint64 generation);
    QCoro::Task<bool> _launchProcess(QString executable, QString configPath, QString workingDirectory,
                                     quint64 generation);
    QCoro::Task<bool> _waitForClashApi(quint64 generation);
    void _startProcessMonitor();
    void _stopProcessMonitor();
    QCoro::Task<void> _monitorTick();
    QCoro::Task<bool> _isProcessAlive();
    QCoro::Task<void> _cleanupProcess(std::optional<qint64> pid, std::optional<QString> configPath,
                                      std::shared_ptr<PendingLaunch> lateLaunch,
                                      std::shared_ptr<Completion> previous, std::shared_ptr<Completion> done);
    void _createStopFile();
    // The document holds the servers' credentials: it goes as soon as the connection it was for ends.
    void _discardConfigFile();
    void _emitStatus();
    void _publish(const VpnStatus& status);
    std::shared_ptr<PendingLaunch> _takePendingLaunch();
    QCoro::Task<void> _sleep(std::chrono::milliseconds period);
    void _stopActivity();

    // Controller side.
    void _startPolling();
    void _stopPolling();
    QCoro::Task<void> _pollTraffic();
    void _startClashLogStream();
    void _cancelLogStream();
    void _handleControllerLogLine(const QByteArray& line);
    QCoro::Task<void> _gracefulShutdownViaApi();
    void _emitLogLine(const QString& line);

    PrivilegedChannel& _channel;
    DesktopVpnEngineOptions _options;
    ControllerClient _controller;

    quint64 _generation = 0;
    VpnConnectionState _state = VpnConnectionState::disconnected;
    std::optional<qint64> _pid;
    std::optional<QString> _configPath;
    std::optional<QDateTime> _connectedAt;
    qint64 _lastUploadTotal = 0;
    qint64 _lastDownloadTotal = 0;
    bool _switchingMode = false;
    QList<QPair<QString, QString>> _sanitizeMap;
    std::unique_ptr<QTimer> _pollTimer;
    std::unique_ptr<QTimer> _monitorTimer;
    QPointer<ControllerLogStream> _logSubscription;
    std::shared_ptr<Completion> _cleanupFuture;
    std::shared_ptr<PendingLaunch> _pendingLaunch;
    bool _statusClosed = false;
};
