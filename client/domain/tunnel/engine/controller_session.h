#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "logs/log_entry.h"
#include "tunnel/engine/controller_client.h"
#include "tunnel/engine/engine_options.h"
#include "tunnel/engine/generation.h"
#include "tunnel/engine/outbound_delay.h"

class ControllerLogStream;

// The byte totals of one traffic poll, with the speeds since the poll before (bytes per poll period).
struct TrafficReading {
    qint64 uploadTotal = 0;
    qint64 downloadTotal = 0;
    qint64 uploadSpeed = 0;
    qint64 downloadSpeed = 0;
    // Connections open through the tunnel at the poll.
    int connectionCount = 0;
};

// The engine's side of the tunnel core's controller (the Clash-compatible HTTP API on the loopback
// address): waiting for it to answer, polling the traffic totals, following the live log, switching mode
// and server, and closing the connections before a stop. What it learns goes out as signals; the tunnel's
// state stays with the engine, which it asks through `tunnelUp`.
class ControllerSession : public QObject {
    Q_OBJECT
public:
    // `tunnelUp` answers whether the tunnel is connected: polls report and mode switches go on only while
    // it does.
    ControllerSession(DesktopVpnEngineOptions options, std::function<bool()> tunnelUp,
                      QObject* parent = nullptr);
    ~ControllerSession() override;

    // Chooses this launch's controller (the preferred address of the options when its port is free, else
    // a free loopback port, and a fresh secret) and answers `configText` naming it. Every later request,
    // the readiness wait and the log stream go to that controller. Raises AppError when the document has
    // no controller section or no port is free.
    QString claimController(const QString& configText);
    const ControllerEndpoint& endpoint() const { return controller_.endpoint(); }

    // Probes the controller at once and then ever less often (see the readiness options) until it answers
    // 200 (true). With a secret, the controller must also refuse a request bearing another token, so that
    // a program answering every request on the port is never taken for our core. Gives up (false) once
    // `start` is overtaken, when `processExited` answers true before a check, or when the readiness
    // budget is spent.
    [[nodiscard]] QCoro::Task<bool> waitForClashApi(Generation::Token start,
                                                    std::function<QCoro::Task<bool>()> processExited);

    // A new round of polling every poll period; its first reading reports speeds 0. A poll still
    // waiting when its round ends reports nothing.
    void startPolling();
    void stopPolling();

    // Opens the live log; each line becomes `logLine`. Nothing reopens it when the core ends it.
    void startClashLogStream();
    void cancelLogStream();

    // True when the controller took the mode and reading it back did not contradict it; one retry. A
    // switch that succeeded closes the open connections, so that they reconnect in the new mode.
    [[nodiscard]] QCoro::Task<bool> switchClashMode(QString mode);
    // True when the controller selected the outbound `tag` in the "proxy" selector; the open
    // connections are then closed, so that they reconnect through the new server.
    [[nodiscard]] QCoro::Task<bool> switchOutbound(QString tag);
    // Asks the controller to close every connection; the outcome is ignored.
    [[nodiscard]] QCoro::Task<void> gracefulShutdownViaApi();
    // The core's delay test of the outbound `tag`: a request for the delay-test page through that
    // outbound's server, timed by the core.
    [[nodiscard]] QCoro::Task<OutboundDelay> testDelay(QString tag);
    // True when the controller answers within `limit` (its traffic totals, 200).
    [[nodiscard]] QCoro::Task<bool> answers(std::chrono::milliseconds limit);

signals:
    void trafficPolled(const TrafficReading& reading);
    // A poll of the current round failed while the tunnel was up and no mode switch ran: the process may
    // be gone.
    void pollFailed();
    // A log line for the user, not yet masked; with the level the core gave it when it came from its log.
    void logLine(const LogLine& line);

private:
    // True when the controller refuses a token that is not its secret (or demands none of us).
    [[nodiscard]] QCoro::Task<bool> _refusesStrangers();
    [[nodiscard]] QCoro::Task<void> _pollTraffic();
    // DELETE /connections: the controller's status; raises AppError when it does not answer.
    [[nodiscard]] QCoro::Task<int> _closeConnections();
    [[nodiscard]] QCoro::Task<void> _closeConnectionsAfterSwitch();
    void _handleControllerLogLine(const QByteArray& line);

    DesktopVpnEngineOptions options_;
    std::function<bool()> tunnelUp_;
    ControllerClient controller_;
    Generation pollRounds_;
    std::unique_ptr<QTimer> pollTimer_;
    qint64 lastUploadTotal_ = 0;
    qint64 lastDownloadTotal_ = 0;
    bool switchingMode_ = false;
    QPointer<ControllerLogStream> logSubscription_;
};
