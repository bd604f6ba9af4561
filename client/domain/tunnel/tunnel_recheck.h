#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>

class ConnectionController;
class SystemEvents;

// After the machine wakes from sleep or its default network changes, a tunnel that was up may be dead
// (the core lost its sockets, or was ended while the machine slept) while the window still says
// connected. This checks it at once, within `limit` (its controller answers, its process runs), restarts
// it when it is dead, and probes the servers' latencies again, since the old figures were measured on
// another network.
class TunnelRecheck : public QObject {
    Q_OBJECT
public:
    TunnelRecheck(SystemEvents& events, ConnectionController& controller,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(1500),
                  QObject* parent = nullptr);

    // One check for `reason`; a notice while a check runs is covered by that check.
    [[nodiscard]] QCoro::Task<void> recheck(QString reason);

private:
    ConnectionController& controller_;
    std::chrono::milliseconds limit_;
    bool checking_ = false;
};
