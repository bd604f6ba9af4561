/*
 * Counts the health checks the connected tunnel fails in a row and asks decideFailover whether to
 * stay put, retest the user's chosen server, or look for a working one. Any other answer than
 * staying starts a background coroutine. It measures candidates through the VPN service, decides
 * again with the measured delays, and may switch through the controller. Connects, disconnects and
 * user actions reset the count. busy_ lets only one test run at a time, and after each await a
 * QPointer and a list-revision check stop work on a destroyed object or stale figures.
 */
#include "tunnel/server_failover.h"

#include <QPointer>

#include "core/detached_task.h"
#include "core/log_categories.h"
#include "nodes/subscription_service.h"
#include "settings/settings_service.h"
#include "tunnel/connection_controller.h"
#include "tunnel/vpn_service.h"

using Action = FailoverDecision::Action;

namespace {

// Raises a flag for as long as a run lasts, however it ends, unless the flag's owner went first.
class RaisedWhileRunning {
public:
    // The owner is held through a QPointer, so once the owner is destroyed the destructor leaves
    // the referenced flag, which lives inside that owner, untouched.
    RaisedWhileRunning(QObject* owner, bool& flag) : owner_(owner), flag_(flag) { flag_ = true; }
    ~RaisedWhileRunning() {
        if (owner_) flag_ = false;
    }
    RaisedWhileRunning(const RaisedWhileRunning&) = delete;
    RaisedWhileRunning& operator=(const RaisedWhileRunning&) = delete;

private:
    QPointer<QObject> owner_;
    bool& flag_;
};

}  // namespace

ServerFailover::ServerFailover(SettingsService& settings, ConnectionController& controller, VpnService& vpn,
                               SubscriptionService& subscription, FailoverLimits limits, const Clock& clock,
                               QObject* parent)
    : QObject(parent),
      settings_(settings),
      controller_(controller),
      vpn_(vpn),
      subscription_(subscription),
      limits_(limits),
      clock_(clock),
      lastState_(vpn.state()) {
    // The signal tells of a new server name too: only a new state is a connect or disconnect.
    connect(&vpn_, &VpnService::stateChanged, this, [this] {
        // std::exchange stores the new state and returns the previous one, so equal values mean
        // the signal carried only a new server name, e.g. connected followed by connected.
        if (vpn_.state() == std::exchange(lastState_, vpn_.state())) return;
        _noteChange();
    });
    connect(&controller_, &ConnectionController::userActed, this, &ServerFailover::_noteChange);
}

// Stamps the moment decideFailover measures from, and restarts both the failure count and the
// once-per-spell warning.
void ServerFailover::_noteChange() {
    lastChange_ = clock_.monotonicMs();
    failedChecks_ = 0;
    toldNoWorkingServer_ = false;
}

// Answers a node only when a node is in use, a key is saved, the two differ, and the saved key
// still names a node in the current list; a chosen server dropped from the subscription gives
// nothing.
std::optional<ServerNode> ServerFailover::_awayFromChoice() const {
    const std::optional<ServerNode>& inUse = subscription_.selectedNode();
    const std::optional<QString>& chosen = subscription_.savedNodeKey();
    if (!inUse || !chosen || inUse->identityKey() == *chosen) return std::nullopt;
    for (const ServerNode& node : subscription_.nodes())
        if (node.identityKey() == *chosen) return node;
    return std::nullopt;
}

FailoverSituation ServerFailover::_situation() const {
    FailoverSituation situation;
    situation.enabled = settings_.switchServerAutomatically();
    situation.connected = vpn_.state() == VpnConnectionState::connected;
    situation.now = clock_.monotonicMs();
    situation.lastChange = lastChange_;
    situation.lastSwitch = lastSwitch_;
    situation.failedChecks = failedChecks_;
    if (const std::optional<ServerNode> choice = _awayFromChoice()) situation.awayFromChoice = choice->id;
    return situation;
}

void ServerFailover::takeHealthCheck(const HealthCheck& check) {
    // The count is updated even while busy, so the first check after a test decides on an
    // up-to-date figure.
    failedChecks_ = failedChecksAfter(failedChecks_, check.verdict);
    if (check.verdict == HealthCheck::Verdict::serverFailing)
        qCDebug(lcTunnel).noquote() << QString("[VPN] %1 failed its health check (%2 in a row)")
                                           .arg(vpn_.serverName(), QString::number(failedChecks_));
    if (busy_) return;
    const FailoverDecision decision = decideFailover(_situation(), limits_);
    if (decision.action == Action::stay) return;
    // The task goes to detach, so this slot returns at once without awaiting it.
    detach(_testAndSwitch(decision), lcTunnel(), QStringLiteral("[VPN] "));
}

QCoro::Task<void> ServerFailover::_testAndSwitch(FailoverDecision decision) {
    const std::optional<ServerNode> inUse = subscription_.selectedNode();
    const std::optional<ServerNode> choice = _awayFromChoice();
    // Retesting the choice needs a choice: if the user's server is in use again by now, there is
    // nothing to test.
    if (!inUse || (decision.action == Action::testChoice && !choice)) co_return;
    const QPointer<ServerFailover> self(this);
    // busy_ stays raised from here until the coroutine ends, by any co_return or exception.
    const RaisedWhileRunning busy(this, busy_);
    const quint64 revision = subscription_.nodesRevision();
    const QList<ServerNode> candidates =
        decision.action == Action::testChoice
            ? QList<ServerNode>{*choice}
            : failoverCandidates(subscription_.nodes(), subscription_.latencies(), *inUse, choice,
                                 limits_.maxCandidates);
    QMap<int, std::optional<int>> tested;
    // tested lives in the coroutine frame, which survives the await, so the callback fills it
    // until measure completes; a server with no delay is stored as nullopt.
    co_await vpn_.measure(candidates, [&tested](int id, ProtocolVerdict, std::optional<int> delay) {
        tested.insert(id, delay);
    });
    if (!self) co_return;
    // A new list numbers its servers afresh, or another server came into use meanwhile: the
    // figures no longer answer the question.
    if (subscription_.nodesRevision() != revision || subscription_.selectedNode() != inUse) co_return;

    // What the user or the tunnel did meanwhile counts as much as the figures.
    FailoverSituation now = _situation();
    now.tested = tested;
    // Decided afresh with the delays, so the answer may now be to stay.
    const FailoverDecision next = decideFailover(now, limits_);
    if (next.action == Action::switchAway || next.action == Action::switchBack)
        co_await _switchTo(*inUse, subscription_.nodes().at(next.nodeId), next.action);
    else if (next.reason == FailoverDecision::Reason::noWorkingServer)
        _reportStaying(*inUse);
}

// The state is reset before the await, so checks arriving during the switch count from zero and
// decideFailover sees the new switch time.
QCoro::Task<void> ServerFailover::_switchTo(ServerNode from, ServerNode to, FailoverDecision::Action action) {
    const QPointer<ServerFailover> self(this);
    const QString fromName = from.displayName("en");
    const QString toName = to.displayName("en");
    // Kept for the warning, because the count is cleared just below.
    const int failed = failedChecks_;
    lastSwitch_ = clock_.monotonicMs();
    failedChecks_ = 0;
    toldNoWorkingServer_ = false;
    co_await controller_.switchServerAutomatically(to);
    if (!self) co_return;
    if (action == Action::switchAway)
        vpn_.report(QtWarningMsg, QString("Switched automatically from %1 to %2: %1 failed %3 health checks "
                                          "in a row")
                                      .arg(fromName, toName, QString::number(failed)));
    else
        vpn_.report(QtInfoMsg, QString("Switched back to %1, which works again").arg(toName));
    // Log lines use English names; the signal carries names in the user's language.
    const QString language = settings_.localeCode();
    emit switchedAutomatically(from.displayName(language), to.displayName(language));
}

void ServerFailover::_reportStaying(const ServerNode& inUse) {
    const QString line = QString(
                             "%1 failed %2 health checks in a row, but no other server passed its test: "
                             "staying on it")
                             .arg(inUse.displayName("en"), QString::number(failedChecks_));
    // Only the first report of a dead spell goes to the user's log as a warning, and later ones go
    // to the debug log; the flag clears again in _noteChange and _switchTo.
    if (std::exchange(toldNoWorkingServer_, true))
        qCInfo(lcTunnel).noquote() << "[VPN] " + line;
    else
        vpn_.report(QtWarningMsg, line);
}
