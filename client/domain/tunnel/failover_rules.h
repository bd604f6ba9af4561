#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <optional>

#include "nodes/server_node.h"
#include "tunnel/health_check.h"

// When the tunnel leaves a server that stopped carrying traffic for another that works, and when it
// returns to the server the user chose once that works again. The rules only decide: the caller counts
// the checks, runs the tests and switches.

struct FailoverLimits {
    // Failed health checks in a row before the server in use counts as dead. With a check every 30 s,
    // three span a minute or more: a server restarting or a moment without network passes within one or
    // two, while a switch closes every open connection, so it is made only for a server that stays dead.
    int failedChecks = 3;
    // At most one automatic switch in this time, away or back.
    std::chrono::milliseconds switchInterval{std::chrono::minutes(1)};
    // After the user connects, disconnects or chooses a server or mode, and after any connect or
    // disconnect, nothing is switched for this long: the user's own change settles first.
    std::chrono::milliseconds quietAfterChange{std::chrono::seconds(10)};
    // Servers tested at most when looking for another one, those with the best figures first: each test
    // makes the core open a connection through a server on the user's network.
    int maxCandidates = 16;
};

// What the rules look at, all times in milliseconds on one monotonic scale.
struct FailoverSituation {
    // The setting "Switch server automatically".
    bool enabled = false;
    // Connected, with no start or stop under way.
    bool connected = false;
    qint64 now = 0;
    // The last connect, disconnect or change of server or mode by the user.
    std::optional<qint64> lastChange;
    // The last automatic switch.
    std::optional<qint64> lastSwitch;
    // Failed health checks in a row of the server in use.
    int failedChecks = 0;
    // The id of the server the user chose, when the tunnel is on another one since an automatic switch.
    std::optional<int> awayFromChoice;
    // Once the candidates were tested: node id → delay, none for a server that failed its test.
    std::optional<QMap<int, std::optional<int>>> tested;
};

struct FailoverDecision {
    enum class Action {
        stay,        // nothing now; `reason` says why
        testOthers,  // the server in use is dead: test the candidates (the user's choice among them)
        testChoice,  // test whether the user's choice works again
        switchAway,  // switch to `nodeId`, the fastest server that passed its test
        switchBack,  // return to the user's choice, `nodeId`
    };
    enum class Reason {
        none,              // an action is decided
        switchedOff,       // the setting is off
        notConnected,      // no connection up, or one starting or stopping
        userChanging,      // the user (or a connect) changed the connection a moment ago
        tooSoon,           // the last automatic switch was less than the interval ago
        serverWorks,       // the server in use works and is the user's choice
        noWorkingServer,   // the server in use is dead, and no other passed its test
        choiceStillFails,  // the user's choice did not pass its test yet
    };
    Action action = Action::stay;
    Reason reason = Reason::none;
    int nodeId = -1;

    bool operator==(const FailoverDecision&) const = default;
};

FailoverDecision decideFailover(const FailoverSituation& situation, const FailoverLimits& limits);

// The count of failed checks in a row after `verdict`. A core that does not answer says nothing about
// the server (the core is restarted for it), so it neither counts nor breaks the run.
int failedChecksAfter(int failedBefore, HealthCheck::Verdict verdict);

// The servers to test for a switch away from `inUse`: the user's choice first (when it is another
// server), then the others by their last figure (fastest first, then those not measured, then those that
// failed), at most `limit` in all. Servers the tunnel core would refuse are left out.
QList<ServerNode> failoverCandidates(const QList<ServerNode>& nodes,
                                     const QMap<int, std::optional<int>>& figures, const ServerNode& inUse,
                                     const std::optional<ServerNode>& choice, int limit);
