/*
 * Tests SubscriptionService against a fresh PreferenceStore file: node ids, the selection, and
 * what is stored about it. setNodes renumbers the list, then finds the selected server again, by
 * its stored identity key or, for older files, by stored position. On a new service, initialize
 * must be awaited before setNodes for the stored choice to apply. Each test captures console
 * output to check the log lines the service writes.
 */
#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>

#include "console_capture.h"
#include "nodes/subscription_service.h"
#include "settings/preference_store.h"
#include "test_environment.h"

namespace {

// uuid defaults to one shared value and port is 443 for all, so nodes differ only by name and host
// unless a test changes them.
ServerNode node(const QString& name, const QString& host, const QString& uuid = "pkg-1") {
    ServerNode n;
    n.name = name;
    n.host = host;
    n.port = 443;
    n.uuid = uuid;
    return n;
}

// Frankfurt, at index 3, is the node the selection tests choose.
QList<ServerNode> fourNodes() {
    return {node("Tokyo", "jp.example.net"), node("Hong Kong", "hk.example.net"),
            node("Seoul", "kr.example.net"), node("Frankfurt", "de.example.net")};
}

QStringList ids(const QList<ServerNode>& nodes) {
    QStringList list;
    // Pairs each name with its id, as in "Tokyo=0".
    for (const auto& n : nodes) list << n.name + "=" + QString::number(n.id);
    return list;
}

}  // namespace

class SubscriptionServiceTest : public QObject {
    Q_OBJECT

    TestEnvironment env_;
    std::unique_ptr<ConsoleCapture> console_;

    // Removes the file first, so no choice stored by an earlier test is read.
    std::unique_ptr<PreferenceStore> freshStore() {
        QFile::remove(env_.file("prefs.ini"));
        return std::make_unique<PreferenceStore>(env_.file("prefs.ini"));
    }

private slots:
    void init() { console_ = std::make_unique<ConsoleCapture>(); }
    void cleanup() { console_.reset(); }

    void idsAreRenumberedOnEverySet() {
        auto store = freshStore();
        SubscriptionService service(*store);
        QSignalSpy notified(&service, &Observable::changed);
        auto list = fourNodes();
        // An id set by the caller is ignored: the service gives each node its position.
        list[2].id = 17;
        service.setNodes(list);
        QCOMPARE(ids(service.nodes()), QStringList({"Tokyo=0", "Hong Kong=1", "Seoul=2", "Frankfurt=3"}));
        service.setNodes(list.mid(2));
        QCOMPARE(ids(service.nodes()), QStringList({"Seoul=0", "Frankfurt=1"}));
        // One change signal per setNodes call.
        QCOMPARE(notified.count(), 2);
        QCOMPARE(console_->lines().last(), "[Sub] Set 2 nodes from WHMCS");
    }

    // The selection names its server (protocol, host, port and name) whatever the list does to its
    // position: within a run across a refresh, and across a restart from the stored choice.
    void selectionFollowsTheServer_data() {
        QTest::addColumn<QList<ServerNode>>("changed");
        QTest::addColumn<QString>("selected");  // name@host@id of the node chosen again, empty: none

        const QList<ServerNode> four = fourNodes();  // Frankfurt, the one chosen, is last
        // Expected ids are Frankfurt's new index: two nodes in front move it from 3 to 5, one
        // removed moves it to 2, and reversing moves it to 0.
        QTest::newRow("two inserted before")
            << QList<ServerNode>{node("Singapore", "sg.example.net"), node("Paris", "fr.example.net")} + four
            << "Frankfurt@de.example.net@5";
        QTest::newRow("one removed before") << four.mid(1) << "Frankfurt@de.example.net@2";
        auto reordered = four;
        std::reverse(reordered.begin(), reordered.end());
        QTest::newRow("reordered") << reordered << "Frankfurt@de.example.net@0";
        // Changing protocol, host, port or name makes it another server, so nothing is selected.
        QTest::newRow("removed") << four.mid(0, 3) << "";
        auto renamed = four;
        renamed[3].name = "Frankfurt 2";
        QTest::newRow("renamed") << renamed << "";
        auto movedPort = four;
        movedPort[3].port = 8443;
        QTest::newRow("other port") << movedPort << "";
        auto otherProtocol = four;
        otherProtocol[3].protocol = ProxyProtocol::trojan;
        QTest::newRow("other protocol") << otherProtocol << "";
        auto newCredential = four;
        newCredential[3].uuid = "pkg-2";
        // The credential is not part of the identity, so a new uuid keeps the selection.
        QTest::newRow("new credential, same server") << newCredential << "Frankfurt@de.example.net@3";
        // The same name on another host is a different server; the real Frankfurt now sits at
        // index 4.
        QTest::newRow("name shared with another host")
            << QList<ServerNode>{node("Frankfurt", "de2.example.net")} + four << "Frankfurt@de.example.net@4";
        // When the server appears twice and neither copy is at the stored position 3, the first
        // copy wins.
        QTest::newRow("listed twice, neither at the stored position")
            << QList<ServerNode>{four[3], four[0], four[3], four[1]} << "Frankfurt@de.example.net@0";
        // A copy at the stored position 3 is preferred over the earlier one at 0.
        QTest::newRow("listed twice, one at the stored position")
            << QList<ServerNode>{four[3], four[0], four[1], four[3], four[2]} << "Frankfurt@de.example.net@3";
        QTest::newRow("empty list") << QList<ServerNode>() << "";
    }
    void selectionFollowsTheServer() {
        QFETCH(QList<ServerNode>, changed);
        QFETCH(QString, selected);
        const auto describe = [](const std::optional<ServerNode>& n) {
            return n ? n->name + "@" + n->host + "@" + QString::number(n->id) : QString();
        };
        auto store = freshStore();
        SubscriptionService running(*store);
        running.setNodes(fourNodes());
        // Stores Frankfurt's identity key and position 3.
        running.selectNode(running.nodes()[3]);

        running.setNodes(changed);
        QCOMPARE(describe(running.selectedNode()), selected);

        SubscriptionService restarted(*store);
        // initialize loads the stored choice and must finish before setNodes, which applies it.
        QCoro::waitFor(restarted.initialize());
        restarted.setNodes(changed);
        QCOMPARE(describe(restarted.selectedNode()), selected);
        // Only a choice of the user's changes what is stored.
        QCOMPARE(store->getString("selected_node_key"), fourNodes()[3].identityKey());
        // Setting lists never rewrites these, even when the server is gone or has moved.
        QCOMPARE(store->getInt("selected_node_id"), 3);
    }

    // A preference file written before the server was stored holds only a position: it still applies.
    void fileWithOnlyAPositionRestoresThePosition() {
        auto store = freshStore();
        store->setInt("selected_node_id", 2);
        SubscriptionService service(*store);
        QCoro::waitFor(service.initialize());
        QCOMPARE(service.savedNodeId(), 2);
        // Such a file has a position but no key.
        QCOMPARE(service.savedNodeKey(), std::nullopt);
        auto inserted = fourNodes();
        inserted.prepend(node("Singapore", "sg.example.net"));
        service.setNodes(inserted);
        // Restored by position: with Singapore inserted, index 2 now holds Hong Kong.
        QCOMPARE(service.selectedNode()->name, "Hong Kong");
        QVERIFY(console_->contains("[Sub] Restored selected node by position: 2"));

        // The next choice stores the server, which from then on is what is restored.
        service.selectNode(service.nodes()[2]);
        service.setNodes(fourNodes());
        // Hong Kong is found by its stored key at its new index 1.
        QCOMPARE(service.selectedNode()->id, 1);
        QVERIFY(console_->contains("[Sub] Restored selected node by server: 1"));
    }

    void storedPositionBeyondTheListSelectsNothing() {
        auto store = freshStore();
        store->setInt("selected_node_id", 2);
        SubscriptionService service(*store);
        QCoro::waitFor(service.initialize());
        service.setNodes(fourNodes().mid(0, 2));
        // A two-node list has no position 2, so nothing is selected and the stored position stays.
        QCOMPARE(service.selectedNode(), std::nullopt);
        QCOMPARE(store->getInt("selected_node_id"), 2);
    }

    void selectingNothingRemovesTheStoredPosition() {
        auto store = freshStore();
        SubscriptionService service(*store);
        service.setNodes(fourNodes());
        service.selectNodeById(1);
        // A new store on the same file shows the choice is written at once.
        QCOMPARE(PreferenceStore(env_.file("prefs.ini")).getInt("selected_node_id"), 1);
        QSignalSpy notified(&service, &Observable::changed);
        // Clearing the choice removes both stored keys and signals once.
        service.selectNode(std::nullopt);
        QCOMPARE(service.selectedNodeId(), -1);
        QCOMPARE(service.savedNodeId(), std::nullopt);
        QCOMPARE(PreferenceStore(env_.file("prefs.ini")).getInt("selected_node_id"), std::nullopt);
        QCOMPARE(PreferenceStore(env_.file("prefs.ini")).getString("selected_node_key"), std::nullopt);
        QCOMPARE(notified.count(), 1);

        service.selectNodeById(9);  // not a node of the list: ignored
        QCOMPARE(service.selectedNodeId(), -1);
    }

    void pingWithoutNodesDoesNothing() {
        auto store = freshStore();
        SubscriptionService service(*store);
        QSignalSpy notified(&service, &Observable::changed);
        // With no nodes the ping ends at once, without a change signal.
        QCoro::waitFor(service.pingAllNodes());
        QCOMPARE(notified.count(), 0);
        QVERIFY(!service.isPinging());
    }

    void screensSeeNodesWithoutCredentials() {
        auto store = freshStore();
        SubscriptionService service(*store);
        auto list = fourNodes();
        list[0].nameZh = "东京";
        list[0].flag = "JP";
        list[0].password = "secret";
        service.setNodes(list);
        service.selectNodeById(0);
        const QMetaObject* meta = service.metaObject();
        // propertyOffset skips inherited properties, so only those the service's own class
        // declares are read; none may show the password, as text or in a string list.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QVariant value = meta->property(i).read(&service);
            QVERIFY2(
                !value.toString().contains("secret") && !value.toStringList().join(' ').contains("secret"),
                meta->property(i).name());
        }
        // The selected node is still reachable through properties: its id reads 0.
        QCOMPARE(service.property("selectedNodeId").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(SubscriptionServiceTest)
#include "test_subscription_service.moc"
