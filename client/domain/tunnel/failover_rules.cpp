/*
 * Pure failover decision rules with no state of their own. decideFailover runs a fixed order of
 * guards and returns one action. The caller keeps the run of failed checks through
 * failedChecksAfter and tests the servers that failoverCandidates lists. It then calls
 * decideFailover again with the figures in `tested`.
 */
#include "tunnel/failover_rules.h"

#include <algorithm>

#include "nodes/outbound_check.h"

namespace {

using Action = FailoverDecision::Action;
using Reason = FailoverDecision::Reason;

FailoverDecision stay(Reason reason) {
    return {Action::stay, reason, -1};
}

// False when no such time is known. With since 1000, now 50000 and a span of 60000, 49000 < 60000
// gives true.
bool within(const std::optional<qint64>& since, qint64 now, std::chrono::milliseconds span) {
    return since && now - *since < span.count();
}

// The fastest server that passed its test; the lower id of two alike.
std::optional<int> fastest(const QMap<int, std::optional<int>>& tested) {
    std::optional<int> best;
    for (auto it = tested.cbegin(); it != tested.cend(); ++it)
        if (it.value() && (!best || *it.value() < *tested.value(*best))) best = it.key();
    return best;
}

// Fastest first, then servers without a figure yet, then those whose last test failed.
int figureRank(const QMap<int, std::optional<int>>& figures, int id) {
    if (!figures.contains(id)) return 1;
    return figures.value(id) ? 0 : 2;
}

}  // namespace

FailoverDecision decideFailover(const FailoverSituation& situation, const FailoverLimits& limits) {
    if (!situation.enabled) return stay(Reason::switchedOff);
    if (!situation.connected) return stay(Reason::notConnected);
    // The guards run in this order, so a recent user change is reported before a recent automatic
    // switch.
    if (within(situation.lastChange, situation.now, limits.quietAfterChange))
        return stay(Reason::userChanging);
    if (within(situation.lastSwitch, situation.now, limits.switchInterval)) return stay(Reason::tooSoon);
    // With the default limit of 3, the third failure in a row makes the server dead.
    const bool dead = situation.failedChecks >= limits.failedChecks;
    if (!dead && !situation.awayFromChoice) return stay(Reason::serverWorks);
    // First pass, before any test: a dead server asks for all candidates; a working one away from
    // the choice asks only about the choice.
    if (!situation.tested) return {dead ? Action::testOthers : Action::testChoice, Reason::none, -1};

    const QMap<int, std::optional<int>>& tested = *situation.tested;
    // Returning to a choice that passed wins even when the server in use is dead.
    if (const std::optional<int> choice = situation.awayFromChoice; choice && tested.value(*choice))
        return {Action::switchBack, Reason::none, *choice};
    // The server in use works and the tunnel is only away from a choice that failed its test, so
    // nothing changes.
    if (!dead) return stay(Reason::choiceStillFails);
    if (const std::optional<int> best = fastest(tested)) return {Action::switchAway, Reason::none, *best};
    return stay(Reason::noWorkingServer);
}

int failedChecksAfter(int failedBefore, HealthCheck::Verdict verdict) {
    switch (verdict) {
        case HealthCheck::Verdict::stable:
        case HealthCheck::Verdict::slow:
            return 0;
        case HealthCheck::Verdict::serverFailing:
            return failedBefore + 1;
        case HealthCheck::Verdict::coreSilent:
            return failedBefore;
    }
    // Reached only for a value outside the enumerators; the count is then kept.
    return failedBefore;
}

QList<ServerNode> failoverCandidates(const QList<ServerNode>& nodes,
                                     const QMap<int, std::optional<int>>& figures, const ServerNode& inUse,
                                     const std::optional<ServerNode>& choice, int limit) {
    const QString inUseKey = inUse.identityKey();
    const std::optional<QString> choiceKey =
        choice ? std::optional(choice->identityKey()) : std::optional<QString>();
    QList<ServerNode> candidates;
    QList<ServerNode> others;
    for (const ServerNode& node : nodes) {
        const QString key = node.identityKey();
        // Comparing identity keys also drops any duplicate entry of the server in use.
        if (key == inUseKey || outboundProblem(node)) continue;
        // Only the first node matching the choice goes first; later copies are sorted with the
        // others.
        if (key == choiceKey && candidates.isEmpty())
            candidates.append(node);
        else
            others.append(node);
    }
    std::stable_sort(others.begin(), others.end(), [&figures](const ServerNode& a, const ServerNode& b) {
        const int rankA = figureRank(figures, a.id);
        const int rankB = figureRank(figures, b.id);
        if (rankA != rankB) return rankA < rankB;
        // Equal ranks 1 or 2 compare false, so stable_sort keeps their input order. Delays of 80
        // and 40 put the 40 ms server first.
        return rankA == 0 && *figures.value(a.id) < *figures.value(b.id);
    });
    for (const ServerNode& node : others) {
        if (candidates.size() >= limit) break;
        candidates.append(node);
    }
    // Drops the choice when limit is 0; a negative limit gives an empty list.
    return candidates.mid(0, std::max(limit, 0));
}
