#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>

#include "console_capture.h"
#include "nodes/subscription_service.h"
#include "settings/preference_store.h"
#include "test_environment.h"

namespace {

ServerNode node(const QString& name, const QString& host, const QString& uuid = "pkg-1") {
    ServerNode n;
    n.name = name;
    n.host = host;
    n.port = 443;
    n.uuid = uuid;
    return n;
}

QList<ServerNode> fourNodes() {
    return {node("Tokyo", "jp.example.net"), node("Hong Kong", "hk.example.net"),
            node("Seoul", "kr.example.net"), node("Frankfurt", "de.example.net")};
}

QStringList ids(const QList<ServerNode>& nodes) {
    QStringList list;
    for (const auto& n : nodes) list << n.name + "=" + QString::number(n.id);
    return list;
}

}  // namespace

class SubscriptionServiceTest : public QObject {
    Q_OBJECT

    TestEnvironment env_;
    std::unique_ptr<ConsoleCapture> console_;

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
        list[2].id = 17;
        service.setNodes(list);
        QCOMPARE(ids(service.nodes()), QStringList({"Tokyo=0", "Hong Kong=1", "Seoul=2", "Frankfurt=3"}));
        service.setNodes(list.mid(2));
        QCOMPARE(ids(service.nodes()), QStringList({"Seoul=0", "Frankfurt=1"}));
        QCOMPARE(notified.count(), 2);
        QCOMPARE(console_->lines().last(), "[Sub] Set 2 nodes from WHMCS");
    }

    // The selected server is found again after a refresh by name, host and uuid; failing that, the
    // stored position applies. The stored position changes only when the user selects again.
    void selectionAcrossARefresh_data() {
        QTest::addColumn<QList<ServerNode>>("refreshed");
        QTest::addColumn<QString>("selected");  // name@id, empty: nothing selected
        QTest::addColumn<bool>("byPosition");
        auto reordered = fourNodes();
        std::rotate(reordered.begin(), reordered.begin() + 3, reordered.end());
        QTest::newRow("moved to the front") << reordered << "Frankfurt@0" << false;
        auto renamed = fourNodes();
        renamed[3].name = "Frankfurt 2";
        QTest::newRow("renamed, same position") << renamed << "Frankfurt 2@3" << true;
        auto otherHost = fourNodes().mid(0, 3);
        otherHost[2] = node("Frankfurt", "de2.example.net");
        QTest::newRow("other host") << otherHost << "" << false;
        auto otherPackage = fourNodes().mid(0, 3);
        otherPackage[2] = node("Frankfurt", "de.example.net", "pkg-2");
        QTest::newRow("other credential") << otherPackage << "" << false;
        QTest::newRow("empty list") << QList<ServerNode>() << "" << false;
    }
    void selectionAcrossARefresh() {
        QFETCH(QList<ServerNode>, refreshed);
        QFETCH(QString, selected);
        QFETCH(bool, byPosition);
        auto store = freshStore();
        SubscriptionService service(*store);
        service.setNodes(fourNodes());
        service.selectNode(service.nodes()[3]);
        QCOMPARE(store->getInt("selected_node_id"), 3);

        service.setNodes(refreshed);
        const auto& now = service.selectedNode();
        QCOMPARE(now ? now->name + "@" + QString::number(now->id) : QString(), selected);
        QCOMPARE(console_->contains("[Sub] Restored selected node by id: 3"), byPosition);
        QCOMPARE(store->getInt("selected_node_id"), 3);
    }

    void restoresTheStoredPositionAfterARestart() {
        auto store = freshStore();
        store->setInt("selected_node_id", 2);
        SubscriptionService service(*store);
        QCoro::waitFor(service.initialize());
        QCOMPARE(service.savedNodeId(), 2);
        service.setNodes(fourNodes());
        QCOMPARE(service.selectedNode()->name, "Seoul");
        QVERIFY(console_->contains("[Sub] Restored selected node by id: 2"));
    }

    void storedPositionBeyondTheListSelectsNothing() {
        auto store = freshStore();
        store->setInt("selected_node_id", 2);
        SubscriptionService service(*store);
        QCoro::waitFor(service.initialize());
        service.setNodes(fourNodes().mid(0, 2));
        QCOMPARE(service.selectedNode(), std::nullopt);
        QCOMPARE(store->getInt("selected_node_id"), 2);
    }

    void selectingNothingRemovesTheStoredPosition() {
        auto store = freshStore();
        SubscriptionService service(*store);
        service.setNodes(fourNodes());
        service.selectNodeById(1);
        QCOMPARE(PreferenceStore(env_.file("prefs.ini")).getInt("selected_node_id"), 1);
        QSignalSpy notified(&service, &Observable::changed);
        service.selectNode(std::nullopt);
        QCOMPARE(service.selectedNodeId(), -1);
        QCOMPARE(service.savedNodeId(), std::nullopt);
        QCOMPARE(PreferenceStore(env_.file("prefs.ini")).getInt("selected_node_id"), std::nullopt);
        QCOMPARE(notified.count(), 1);

        service.selectNodeById(9);  // not a node of the list: ignored
        QCOMPARE(service.selectedNodeId(), -1);
    }

    void pingWithoutNodesDoesNothing() {
        auto store = freshStore();
        SubscriptionService service(*store);
        QSignalSpy notified(&service, &Observable::changed);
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
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QVariant value = meta->property(i).read(&service);
            QVERIFY2(
                !value.toString().contains("secret") && !value.toStringList().join(' ').contains("secret"),
                meta->property(i).name());
        }
        QCOMPARE(service.property("selectedNodeId").toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(SubscriptionServiceTest)
#include "test_subscription_service.moc"
