#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>

class ConnectionController;
class SubscriptionService;
class SystemEvents;
class VpnService;

// After the machine wakes from sleep or its default network changes, a tunnel that was up may be dead
// (the core lost its sockets, or was ended while the machine slept) while the window still says
// connected. This checks it at once, within `limit` (its controller answers, its process runs), restarts
// it when it is dead, and probes the servers' latencies again, since the old figures were measured on
// another network.
class TunnelRecheck : public QObject {
    Q_OBJECT
public:
    // `controller` restarts a dead tunnel; `vpn` is the tunnel checked; `subscription` is probed again.
    TunnelRecheck(SystemEvents& events, ConnectionController& controller, VpnService& vpn,
                  SubscriptionService& subscription,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(1500),
                  QObject* parent = nullptr);

    // One check for `reason`; a notice while a check runs is covered by that check.
    [[nodiscard]] QCoro::Task<void> recheck(QString reason);

private:
    ConnectionController& controller_;
    VpnService& vpn_;
    SubscriptionService& subscription_;
    std::chrono::milliseconds limit_;
    bool checking_ = false;
};
