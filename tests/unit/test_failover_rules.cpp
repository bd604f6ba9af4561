/*
 * Tests the failover rules as pure functions. decideFailover turns a FailoverSituation snapshot
 * into an action, a reason and a node id. failedChecksAfter updates the run of failed checks from
 * one health verdict, and failoverCandidates orders the servers to test. Times are relative to the
 * fixed clock kNow, and test results are written as short text parsed by testResults, so each data
 * row reads as a scenario. The metatype declarations let the enum values travel through QTest data
 * columns.
 */
#include <QtTest>

#include "sample_server_nodes.h"
#include "tunnel/failover_rules.h"

using Action = FailoverDecision::Action;
using Reason = FailoverDecision::Reason;
using Verdict = HealthCheck::Verdict;

Q_DECLARE_METATYPE(FailoverDecision::Action)
Q_DECLARE_METATYPE(FailoverDecision::Reason)
Q_DECLARE_METATYPE(HealthCheck::Verdict)

namespace {

// Fixed clock for every situation; agoMs subtracts from it, so 60'000 means the event happened
// exactly one minute before now.
constexpr qint64 kNow = 1'000'000;
// Marks an event that never happened; agoMs turns it into an empty optional.
constexpr int kNever = -1;

// "1:80 2:- 3:40": node 1 passed in 80 ms, node 2 failed, node 3 passed in 40 ms; "untested": no tests
// ran yet.
std::optional<QMap<int, std::optional<int>>> testResults(const QString& text) {
    // An empty optional means no tests ran, which differs from an empty map, where tests ran but
    // found no server to test.
    if (text == "untested") return std::nullopt;
    QMap<int, std::optional<int>> results;
    for (const QString& entry : text.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(':');
        // QMap sorts by node id, so later iteration follows ids rather than the order in the text.
        results.insert(parts[0].toInt(), parts[1] == "-" ? std::nullopt : std::optional(parts[1].toInt()));
    }
    return results;
}

std::optional<qint64> agoMs(int ms) {
    return ms == kNever ? std::nullopt : std::optional<qint64>(kNow - ms);
}

// Clearing the password gives a node the core would refuse; candidates uses this for F.
ServerNode node(int id, const QString& name, bool usable = true) {
    ServerNode n = sample_nodes::trojanNamed(id, name);
    if (!usable) n.password.reset();
    return n;
}

}  // namespace

class FailoverRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Limits of the product: three failed checks, one switch a minute, ten quiet seconds after a change.
    void decide_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<int>("sinceChangeMs");
        QTest::addColumn<int>("sinceSwitchMs");
        QTest::addColumn<int>("failedChecks");
        // The id of the user's choice while the tunnel is on another server, else -1.
        QTest::addColumn<int>("awayFrom");
        QTest::addColumn<QString>("tested");
        QTest::addColumn<Action>("action");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<int>("nodeId");

        QTest::newRow("setting off") << false << true << kNever << kNever << 5 << -1 << "untested"
                                     << Action::stay << Reason::switchedOff << -1;
        QTest::newRow("not connected") << true << false << kNever << kNever << 5 << -1 << "untested"
                                       << Action::stay << Reason::notConnected << -1;
        // The run of failed checks reaches the limit at 3: at 2 the server is treated as working,
        // and at 3 the other servers are tested.
        QTest::newRow("two failed checks are not enough")
            << true << true << kNever << kNever << 2 << -1 << "untested" << Action::stay
            << Reason::serverWorks << -1;
        QTest::newRow("the third failed check tests the others")
            << true << true << kNever << kNever << 3 << -1 << "untested" << Action::testOthers << Reason::none
            << -1;
        // 9'999 ms after a change is still inside the quiet period, while at exactly 10'000 ms it
        // has ended.
        QTest::newRow("the user changed something 9 s ago")
            << true << true << 9'999 << kNever << 4 << -1 << "untested" << Action::stay
            << Reason::userChanging << -1;
        QTest::newRow("10 s after the user's change")
            << true << true << 10'000 << kNever << 4 << -1 << "untested" << Action::testOthers << Reason::none
            << -1;
        // Likewise, 59'999 ms since the last switch is too soon, and exactly 60'000 ms allows
        // testing.
        QTest::newRow("switched 59 s ago") << true << true << kNever << 59'999 << 3 << -1 << "untested"
                                           << Action::stay << Reason::tooSoon << -1;
        QTest::newRow("switched a minute ago") << true << true << kNever << 60'000 << 3 << -1 << "untested"
                                               << Action::testOthers << Reason::none << -1;
        // Node 3 wins with 40 ms over node 4's 41 ms; node 2 failed and node 1 is slower.
        QTest::newRow("the fastest server that passed")
            << true << true << kNever << kNever << 3 << -1 << "1:80 2:- 3:40 4:41" << Action::switchAway
            << Reason::none << 3;
        // Both took 40 ms. The map iterates id 2 before id 4, and the expected pick of 2 shows
        // that a tie goes to the first in that order.
        QTest::newRow("of two alike the first") << true << true << kNever << kNever << 3 << -1 << "4:40 2:40"
                                                << Action::switchAway << Reason::none << 2;
        QTest::newRow("no other server passed") << true << true << kNever << kNever << 3 << -1 << "1:- 2:-"
                                                << Action::stay << Reason::noWorkingServer << -1;
        // An empty string yields an empty but present map: tests ran with nothing to test, which
        // gives the same outcome as every server failing.
        QTest::newRow("no other server to test") << true << true << kNever << kNever << 3 << -1 << ""
                                                 << Action::stay << Reason::noWorkingServer << -1;
        // Rows with results present check the situation again after testing. A change 500 ms ago,
        // a lost connection or the setting turned off each override the results.
        QTest::newRow("the user acted while the tests ran")
            << true << true << 500 << kNever << 3 << -1 << "1:40" << Action::stay << Reason::userChanging
            << -1;
        QTest::newRow("disconnected while the tests ran")
            << true << false << kNever << kNever << 3 << -1 << "1:40" << Action::stay << Reason::notConnected
            << -1;
        QTest::newRow("switched off while the tests ran")
            << false << true << kNever << kNever << 3 << -1 << "1:40" << Action::stay << Reason::switchedOff
            << -1;

        // With awayFrom 0, the tunnel runs on another server while node 0 is the user's choice.
        // With no failures and a minute since the switch, the choice is tested.
        QTest::newRow("away: the choice is tested at a later check")
            << true << true << kNever << 60'000 << 0 << 0 << "untested" << Action::testChoice << Reason::none
            << -1;
        QTest::newRow("away: the choice works again") << true << true << kNever << 60'000 << 0 << 0 << "0:90"
                                                      << Action::switchBack << Reason::none << 0;
        QTest::newRow("away: the choice still fails") << true << true << kNever << 60'000 << 0 << 0 << "0:-"
                                                      << Action::stay << Reason::choiceStillFails << -1;
        // Going back is limited to once a minute since the last switch as well.
        QTest::newRow("away: not back within the minute")
            << true << true << kNever << 30'000 << 0 << 0 << "untested" << Action::stay << Reason::tooSoon
            << -1;
        QTest::newRow("away: not back while the user changes")
            << true << true << 2'000 << 60'000 << 0 << 0 << "0:90" << Action::stay << Reason::userChanging
            << -1;
        QTest::newRow("away and dead again: all are tested")
            << true << true << kNever << 60'000 << 3 << 0 << "untested" << Action::testOthers << Reason::none
            << -1;
        // When the fallback also fails three times and the choice passes, the choice wins even
        // though node 2 is faster at 30 ms.
        QTest::newRow("away and dead again: the choice before a faster one")
            << true << true << kNever << 60'000 << 3 << 0 << "0:90 2:30" << Action::switchBack << Reason::none
            << 0;
        // If the choice fails, the fastest other passing server is picked.
        QTest::newRow("away and dead again: the choice still fails")
            << true << true << kNever << 60'000 << 3 << 0 << "0:- 2:30" << Action::switchAway << Reason::none
            << 2;
    }
    void decide() {
        QFETCH(bool, enabled);
        QFETCH(bool, connected);
        QFETCH(int, sinceChangeMs);
        QFETCH(int, sinceSwitchMs);
        QFETCH(int, failedChecks);
        QFETCH(int, awayFrom);
        QFETCH(QString, tested);
        QFETCH(Action, action);
        QFETCH(Reason, reason);
        QFETCH(int, nodeId);
        FailoverSituation situation;
        situation.enabled = enabled;
        situation.connected = connected;
        situation.now = kNow;
        situation.lastChange = agoMs(sinceChangeMs);
        situation.lastSwitch = agoMs(sinceSwitchMs);
        situation.failedChecks = failedChecks;
        // A negative awayFrom leaves awayFromChoice unset, meaning the tunnel is on the user's
        // choice.
        if (awayFrom >= 0) situation.awayFromChoice = awayFrom;
        situation.tested = testResults(tested);
        // Default-constructed limits are the ones the data rows assume.
        const FailoverDecision decision = decideFailover(situation, FailoverLimits{});
        QCOMPARE(decision.action, action);
        QCOMPARE(decision.reason, reason);
        QCOMPARE(decision.nodeId, nodeId);
    }

    // Starting from a run of 2, a failing server extends it to 3, stable or slow reset it to 0,
    // and a silent core leaves it at 2.
    void countFailedChecks_data() {
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<int>("after");
        QTest::newRow("the server failed") << Verdict::serverFailing << 3;
        QTest::newRow("stable breaks the run") << Verdict::stable << 0;
        QTest::newRow("slow still works") << Verdict::slow << 0;
        QTest::newRow("a silent core says nothing of the server") << Verdict::coreSilent << 2;
    }
    void countFailedChecks() {
        QFETCH(Verdict, verdict);
        QFETCH(int, after);
        QCOMPARE(failedChecksAfter(2, verdict), after);
    }

    // Servers A to F; F is one the core would refuse. Last figures: B 80 ms, C 30 ms, D failed, E not yet.
    void candidates_data() {
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("tested");
        // A is in use and F is unusable, so neither appears. C (30 ms) precedes B (80 ms), E with
        // no figure comes next, and D, which failed, comes last.
        QTest::newRow("fastest first, then unmeasured, then failed")
            << "A"
            << "" << 16 << QStringList{"C", "B", "E", "D"};
        // The choice D leads despite its failed test, and the unmeasured A and E follow C, with A
        // before E.
        QTest::newRow("the user's choice first") << "B"
                                                 << "D" << 16 << QStringList{"D", "C", "A", "E"};
        // The limit cuts the list after two entries.
        QTest::newRow("at most the limit") << "A"
                                           << "D" << 2 << QStringList{"D", "C"};
        // When the choice is the server in use it is left out, and A, no longer in use, joins E
        // among the unmeasured.
        QTest::newRow("the choice in use is not tested") << "C"
                                                         << "C" << 16 << QStringList{"B", "A", "E", "D"};
    }
    void candidates() {
        QFETCH(QString, inUse);
        QFETCH(QString, choice);
        QFETCH(int, limit);
        QFETCH(QStringList, tested);
        const QList<ServerNode> nodes{node(0, "A"), node(1, "B"), node(2, "C"),
                                      node(3, "D"), node(4, "E"), node(5, "F", false)};
        // F (id 5) has the best figure, 10 ms, yet is never listed because its node is unusable;
        // ids 0 and 4 have no figure.
        const QMap<int, std::optional<int>> figures{{1, 80}, {2, 30}, {3, std::nullopt}, {5, 10}};
        // An empty name, as in the first row, yields no node and so no user choice. inUse is
        // dereferenced, so every row must name an existing server.
        const auto byName = [&nodes](const QString& name) {
            for (const ServerNode& n : nodes)
                if (n.name == name) return std::optional(n);
            return std::optional<ServerNode>();
        };
        QStringList names;
        for (const ServerNode& n : failoverCandidates(nodes, figures, *byName(inUse), byName(choice), limit))
            names << n.name;
        QCOMPARE(names, tested);
    }
};

QTEST_GUILESS_MAIN(FailoverRulesTest)
#include "test_failover_rules.moc"
