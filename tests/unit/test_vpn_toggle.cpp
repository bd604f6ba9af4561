/*
 * Tests planVpnToggle, which turns the connection state, the optional selected node and the node
 * list into an action (stop, start a node, or ask for a server). The plan also says whether the
 * started node should replace the selection. It also tests switchesToChosenNode, which says in
 * which states picking another server takes effect. The nodes are trojan samples, and clearing a
 * node's password makes it one the tunnel core refuses.
 */
#include <QtTest>

#include "sample_server_nodes.h"
#include "tunnel/connection_controller.h"

// These declarations let the enum types be used as QTest data columns and fetched with QFETCH and
// QTEST.
Q_DECLARE_METATYPE(VpnConnectionState)
Q_DECLARE_METATYPE(VpnTogglePlan::Action)

namespace {

ServerNode node(int id, const QString& name) {
    return sample_nodes::trojanNamed(id, name);
}

}  // namespace

class VpnToggleTest : public QObject {
    Q_OBJECT
private slots:
    // The list is built as Osaka (id 0) and then Tokyo (id 1), and a selection, when present, is
    // always Tokyo. For example, with nothing selected and Osaka refused, the plan starts Tokyo
    // with selectFirst true. With Tokyo selected and refused, it falls back to Osaka, also with
    // selectFirst true. An empty name means no node is started.
    void plan_data() {
        using S = VpnConnectionState;
        using A = VpnTogglePlan::Action;
        QTest::addColumn<VpnConnectionState>("state");
        QTest::addColumn<bool>("hasSelection");
        QTest::addColumn<int>("nodeCount");
        // Names of nodes the tunnel core would refuse (no password).
        QTest::addColumn<QStringList>("unusable");
        QTest::addColumn<VpnTogglePlan::Action>("action");
        QTest::addColumn<QString>("startsWith");
        QTest::addColumn<bool>("selectsFirst");
        QTest::newRow("connected stops")
            << S::connected << true << 2 << QStringList() << A::stop << "" << false;
        QTest::newRow("connecting stops")
            << S::connecting << true << 2 << QStringList() << A::stop << "" << false;
        // A connecting state stops even with no nodes and no selection, so the state is decided
        // before the node list is looked at.
        QTest::newRow("connecting without nodes still stops")
            << S::connecting << false << 0 << QStringList() << A::stop << "" << false;
        QTest::newRow("disconnected starts the selected node")
            << S::disconnected << true << 2 << QStringList() << A::start << "Tokyo" << false;
        QTest::newRow("nothing selected takes the first and selects it")
            << S::disconnected << false << 2 << QStringList() << A::start << "Osaka" << true;
        QTest::newRow("nothing selected skips a first node the core refuses")
            << S::disconnected << false << 2 << QStringList{"Osaka"} << A::start << "Tokyo" << true;
        QTest::newRow("a selected node the core refuses gives way to the first it takes")
            << S::disconnected << true << 2 << QStringList{"Tokyo"} << A::start << "Osaka" << true;
        QTest::newRow("only nodes the core refuses ask for a server")
            << S::disconnected << true << 2 << QStringList{"Osaka", "Tokyo"} << A::needServer << "" << false;
        QTest::newRow("no nodes asks for a server")
            << S::disconnected << false << 0 << QStringList() << A::needServer << "" << false;
        QTest::newRow("disconnecting tries to start (the service ignores it)")
            << S::disconnecting << true << 2 << QStringList() << A::start << "Tokyo" << false;
    }
    void plan() {
        QFETCH(VpnConnectionState, state);
        QFETCH(bool, hasSelection);
        QFETCH(int, nodeCount);
        QFETCH(QStringList, unusable);
        QFETCH(QString, startsWith);
        // The helper clears the password for the names listed as unusable. Both the list entries
        // and the selection go through it, so the selected Tokyo matches its list copy.
        auto made = [&unusable](int id, const QString& name) {
            ServerNode n = node(id, name);
            if (unusable.contains(name)) n.password.reset();
            return n;
        };
        QList<ServerNode> nodes;
        if (nodeCount > 0) nodes << made(0, "Osaka");
        if (nodeCount > 1) nodes << made(1, "Tokyo");
        // The selection is a separate value with the same id and name, not a reference into the
        // list.
        const std::optional<ServerNode> selected =
            hasSelection ? std::optional<ServerNode>(made(1, "Tokyo")) : std::nullopt;
        const VpnTogglePlan plan = planVpnToggle(state, selected, nodes);
        // QTEST compares against the named column of the current row, so "action" and
        // "selectsFirst" need no QFETCH.
        QTEST(plan.action, "action");
        // A plan with no node maps to an empty string, which matches rows that expect "".
        QCOMPARE(plan.node ? plan.node->name : QString(), startsWith);
        QTEST(plan.selectFirst, "selectsFirst");
    }

    // Only connecting and connected switch to a newly chosen server. A disconnected or
    // disconnecting state does not.
    void chosenServerSwitchesOnlyWhileUpOrUnderWay_data() {
        QTest::addColumn<VpnConnectionState>("state");
        QTest::addColumn<bool>("switches");
        QTest::newRow("disconnected") << VpnConnectionState::disconnected << false;
        QTest::newRow("connecting") << VpnConnectionState::connecting << true;
        QTest::newRow("connected") << VpnConnectionState::connected << true;
        QTest::newRow("disconnecting") << VpnConnectionState::disconnecting << false;
    }
    void chosenServerSwitchesOnlyWhileUpOrUnderWay() {
        QFETCH(VpnConnectionState, state);
        QTEST(switchesToChosenNode(state), "switches");
    }
};

QTEST_GUILESS_MAIN(VpnToggleTest)
#include "test_vpn_toggle.moc"
