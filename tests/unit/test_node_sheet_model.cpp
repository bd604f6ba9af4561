/*
 * Tests NodeSheetModel, a list model over a SubscriptionService's nodes. Its roles expose a name
 * for the locale, a highlight set by setSelectedNodeId, a spinner while probing, latency text and
 * colour, a protocol verdict, and availability. Each test gets a fresh environment, preference
 * store and subscription from init, released in reverse by cleanup. The probe tests run against
 * loopback listeners and closed ports, waiting until isPinging turns false. They then count
 * dataChanged emissions to check that results are announced in batches, once per row, with only
 * the affected roles.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <numeric>

#include "loopback_listener.h"
#include "renamed_program.h"
#include "servers/node_sheet_model.h"
#include "settings/preference_store.h"
#include "standin_tunnel_core.h"
#include "tagged_server.h"
#include "test_environment.h"
#include "tunnel/user_core_protocol_probe.h"

using namespace std::chrono_literals;

namespace {

ServerNode node(const QString& name, const QString& nameZh, const QString& flag, int port) {
    ServerNode n;
    n.name = name;
    n.nameEn = name;
    n.nameZh = nameZh;
    n.flag = flag;
    n.host = "127.0.0.1";
    n.port = port;
    n.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    return n;
}

// "name|selected|spinning|latency text|colour" for every row.
QStringList rows(const NodeSheetModel& model) {
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex i = model.index(row);
        const QString latency = model.data(i, NodeSheetModel::LatencyRole).toString();
        // Measured figures vary from run to run, so any latency containing "ms" collapses to "ms".
        // A colour is only read when latency text exists.
        result << QString("%1|%2|%3|%4|%5")
                      .arg(model.data(i, NodeSheetModel::DisplayNameRole).toString(),
                           model.data(i, NodeSheetModel::IsSelectedRole).toBool() ? "selected" : "-",
                           model.data(i, NodeSheetModel::IsTestingRole).toBool() ? "spinning" : "-",
                           latency.isEmpty()        ? "-"
                           : latency.contains("ms") ? "ms"
                                                    : latency,
                           latency.isEmpty()
                               ? "-"
                               : model.data(i, NodeSheetModel::ToneRole).value<QColor>().name());
    }
    return result;
}

}  // namespace

class NodeSheetModelTest : public QObject {
    Q_OBJECT

private slots:
    // The subscription is built from the preference store, which uses a file inside the
    // environment; cleanup therefore resets them dependents first.
    void init() {
        environment_ = std::make_unique<TestEnvironment>();
        prefs_ = std::make_unique<PreferenceStore>(environment_->file("preferences.ini"));
        subscription_ = std::make_unique<SubscriptionService>(*prefs_);
    }
    void cleanup() {
        subscription_.reset();
        prefs_.reset();
        environment_.reset();
    }

    void rowsFollowTheProbeNodeByNode() {
        LoopbackListener open;
        ClosedPort closed;
        subscription_->setNodes(
            {node("Tokyo", "东京", "JP", open.port()), node("Paris", "巴黎", "FR", closed.port())});
        NodeSheetModel model;
        // The tester checks the model's consistency on every change and reports breaches as QtTest
        // failures.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSubscription(subscription_.get());
        model.setLocaleCode("en");
        // With these two nodes, id 1 highlights the second row.
        model.setSelectedNodeId(1);
        QCOMPARE(rows(model), (QStringList{"Tokyo|-|-|-|-", "Paris|selected|-|-|-"}));
        QCOMPARE(model.data(model.index(0), NodeSheetModel::FlagCodeRole).toString(), QString("JP"));

        // The spy starts after setup; a zero count at the end shows that probing updates rows
        // through dataChanged and never resets the model.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.startTest();
        // startTest marks every row as testing immediately, before any result arrives.
        QVERIFY(model.isPinging());
        QCOMPARE(rows(model), (QStringList{"Tokyo|-|spinning|-|-", "Paris|selected|spinning|-|-"}));

        // QTRY keeps processing events while it polls, so probe results can arrive; it fails after
        // 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPinging(), 20000);
        // A loopback answer is fast (green); the refused port timed out (white on the selected card).
        QCOMPARE(rows(model), (QStringList{"Tokyo|-|-|ms|#4caf50", "Paris|selected|-|Timeout|#ffffff"}));
        QCOMPARE(reset.count(), 0);
    }

    // Thousands of results must not each touch every row: a result batch announces the rows it measured,
    // each once, with the latency roles alone.
    void probeRoundAnnouncesEachRowsLatencyOncePerBatch() {
        LoopbackListener open;
        ClosedPort closed;
        QList<ServerNode> nodes;
        // Every third node, starting with row 0, uses the closed port, so row 0 ends as "Timeout"
        // and row 1 with a figure in ms.
        constexpr int kNodes = 200;
        for (int i = 0; i < kNodes; ++i)
            nodes << node("Node", "节点", "US", i % 3 ? open.port() : closed.port());
        subscription_->setNodes(nodes);
        NodeSheetModel model;
        model.setLocaleCode("en");

        // Rows announced per batch; batch 0 is the start of the test. Connected before the model, so that a
        // batch is opened before the model announces its rows.
        QList<QList<int>> announcedRows{{}};
        // measuredIds runs in step with announcedRows, so batch n of one lines up with batch n of
        // the other; both start with an empty batch 0.
        QList<QList<int>> measuredIds{{}};
        bool latencyRolesOnly = true;
        connect(subscription_.get(), &SubscriptionService::latenciesMeasured, this,
                [&](const QList<int>& ids) {
                    announcedRows.append(QList<int>());
                    measuredIds.append(ids);
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    // Stays true only if every dataChanged carries the latency role and never the
                    // display-name role.
                    latencyRolesOnly = latencyRolesOnly && roles.contains(NodeSheetModel::LatencyRole) &&
                                       !roles.contains(NodeSheetModel::DisplayNameRole);
                    // One emission may cover a range of rows; each row in it is recorded.
                    for (int row = from.row(); row <= to.row(); ++row) announcedRows.last().append(row);
                });
        model.setSubscription(subscription_.get());
        model.startTest();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPinging(), 20000);

        QVERIFY(latencyRolesOnly);
        QList<int> everyRow(kNodes);
        std::iota(everyRow.begin(), everyRow.end(), 0);
        QCOMPARE(announcedRows.first(), everyRow);  // the start clears every result
        // Fewer than 100 batches for 200 results proves that results are grouped rather than
        // announced one by one.
        QVERIFY2(announcedRows.size() - 1 < kNodes / 2,
                 qPrintable(QString("%1 batches for %2 results").arg(announcedRows.size() - 1).arg(kNodes)));
        QList<int> measuredRows;
        for (qsizetype batch = 1; batch < announcedRows.size(); ++batch) {
            // Each batch announces exactly the ids measured in it, in the same order; here node
            // ids equal row positions.
            QCOMPARE(announcedRows[batch], measuredIds[batch]);
            measuredRows += announcedRows[batch];
        }
        // After sorting, equality with every row shows that each row was announced exactly once
        // over all batches.
        std::sort(measuredRows.begin(), measuredRows.end());
        QCOMPARE(measuredRows, everyRow);
        QCOMPARE(model.data(model.index(1), NodeSheetModel::LatencyRole).toString().endsWith("ms"), true);
        QCOMPARE(model.data(model.index(0), NodeSheetModel::LatencyRole).toString(), QString("Timeout"));
    }

    // A protocol verdict is announced when it comes, turns or goes, at most once per row and result batch,
    // and never again while it stays the same; latency announcements do not carry it. The user-level core
    // is the stand-in, which sends each delay test to the server as to a plain HTTP proxy.
    void protocolVerdictIsAnnouncedOncePerBatchAndOnlyWhenItChanges() {
        // Answers a little later: the stand-in, like the real core, reports no figure of 0 ms.
        auto working = std::make_unique<TaggedServer>("working", 20ms);
        LoopbackListener silent;
        ClosedPort closed;
        subscription_->setNodes({node("Working", "可用", "JP", working->port()),
                                 node("Silent", "无声", "FR", silent.port()),
                                 node("Closed", "关闭", "US", closed.port())});
        // Delay tests fetch this URL through each node within 800 ms. The silent listener reaches
        // the limit and is reported as timed out, while the refused port is reported as failed.
        UserCoreProbeOptions options;
        options.delayTestUrl = QUrl("https://delay.tunvexa.example/generate_204");
        options.delayTestLimit = 800ms;
        const QString core =
            linkUnderName(StandInTunnelCore::executable(), environment_->root(), "tvx-probe-core");
        // The locator always yields the linked core path, so the probe never lacks an executable.
        UserCoreProtocolProbe probe([core] { return std::optional(core); }, options);
        subscription_->setProtocolProbe(&probe);
        NodeSheetModel model;
        model.setLocaleCode("en");

        // Per result batch, how often each row's verdict was announced.
        QList<QMap<int, int>> batches;
        // Stays true only if verdict and tone roles always come together and, when present, make
        // up the whole role list.
        bool verdictRolesAlone = true;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    const bool verdict = roles.contains(NodeSheetModel::ProtocolVerdictRole);
                    verdictRolesAlone = verdictRolesAlone &&
                                        verdict == roles.contains(NodeSheetModel::ProtocolToneRole) &&
                                        (!verdict || roles.size() == 2);
                    // Verdict announcements made before the first batch is opened after a clear
                    // are not counted.
                    if (!verdict || batches.isEmpty()) return;
                    for (int row = from.row(); row <= to.row(); ++row) ++batches.last()[row];
                });
        model.setSubscription(subscription_.get());
        // Connected after the model: a batch's announcements all come before its `changed`.
        connect(subscription_.get(), &Observable::changed, this, [&] { batches.append(QMap<int, int>()); });
        // Sums announcements per row over all batches. A row announced twice in one batch returns
        // {-1: row}, which matches no expected map and shows the row in the failure.
        const auto announcedRows = [&] {
            QMap<int, int> total;
            for (const auto& batch : batches)
                for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                    if (it.value() > 1) return QMap<int, int>{{-1, it.key()}};  // twice in one batch
                    total[it.key()] += it.value();
                }
            return total;
        };
        const auto verdicts = [&] {
            QStringList texts;
            for (int row = 0; row < model.rowCount(); ++row)
                texts << model.data(model.index(row), NodeSheetModel::ProtocolVerdictRole).toString();
            return texts;
        };

        // Drops batches opened during setup, so only this round's announcements are counted.
        batches.clear();
        model.startTest();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPinging(), 20000);
        QCOMPARE(verdicts(), (QStringList{"Protocol OK", "Protocol timed out", "Protocol failed"}));
        QCOMPARE(model.data(model.index(0), NodeSheetModel::ProtocolToneRole).value<QColor>().name(),
                 "#4caf50");
        QCOMPARE(model.data(model.index(1), NodeSheetModel::ProtocolToneRole).value<QColor>().name(),
                 "#f44336");
        // The silent row still measures a latency, because the port accepts connections, even
        // though its protocol test times out.
        QVERIFY(model.data(model.index(1), NodeSheetModel::LatencyRole).toString().endsWith("ms"));
        // Each row's first verdict is announced once.
        QCOMPARE(announcedRows(), (QMap<int, int>{{0, 1}, {1, 1}, {2, 1}}));

        // The same verdicts again: nothing to announce.
        batches.clear();
        model.startTest();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPinging(), 20000);
        QCOMPARE(announcedRows(), (QMap<int, int>{}));

        // The working server goes: only its verdict turns.
        working.reset();
        batches.clear();
        model.startTest();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPinging(), 20000);
        QCOMPARE(verdicts(), (QStringList{"Protocol failed", "Protocol timed out", "Protocol failed"}));
        QCOMPARE(announcedRows(), (QMap<int, int>{{0, 1}}));

        // Protocol tests switched off: the next probe's end takes every verdict away.
        subscription_->setTestThroughProtocol(false);
        batches.clear();
        model.startTest();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isPinging(), 20000);
        QCOMPARE(verdicts(), (QStringList{"", "", ""}));
        QCOMPARE(announcedRows(), (QMap<int, int>{{0, 1}, {1, 1}, {2, 1}}));
        // Checked once at the end, so it covers the role lists of all four rounds.
        QVERIFY(verdictRolesAlone);
    }

    void namesFollowTheLanguageAndNothingSelectedHighlightsNothing() {
        subscription_->setNodes({node("Tokyo", "东京", "JP", 1), node("Paris", "巴黎", "FR", 2)});
        // Selecting a node in the service does not highlight it; without setSelectedNodeId nothing
        // is selected, and "zh" shows nameZh.
        subscription_->selectNode(subscription_->nodes().at(0));
        NodeSheetModel model;
        model.setSubscription(subscription_.get());
        model.setLocaleCode("zh");
        QCOMPARE(rows(model), (QStringList{"东京|-|-|-|-", "巴黎|-|-|-|-"}));
        // The highlight is the sheet's input, not the service's selection of the moment.
        model.setSelectedNodeId(0);
        subscription_->selectNode(subscription_->nodes().at(1));
        QCOMPARE(rows(model), (QStringList{"东京|selected|-|-|-", "巴黎|-|-|-|-"}));
    }

    // Rows follow every setNodes, including a change back to an empty list, while the tester
    // checks that the model's change signals stay consistent.
    void newNodeListRebuildsTheRows() {
        NodeSheetModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSubscription(subscription_.get());
        QCOMPARE(model.count(), 0);
        subscription_->setNodes({node("Tokyo", "东京", "JP", 1)});
        QCOMPARE(model.count(), 1);
        subscription_->setNodes({});
        QCOMPARE(model.count(), 0);
    }

    // The node check's verdict decides availability, note and choice; the sheet keeps the node's place.
    void unusableNodesAreShownButCannotBeChosen_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("note");  // empty: available
        QTest::newRow("usable") << "en"
                                << ""
                                << "";
        QTest::newRow("no user id") << "en"
                                    << "uuid"
                                    << "Unavailable: no user id";
        QTest::newRow("shadowsocks method unknown") << "en"
                                                    << "method"
                                                    << "Unavailable: unknown method \"rot13\"";
        // A 2022 method needs a base64 key of 16 bytes; this password is not base64, so the note
        // names the method and the size.
        QTest::newRow("2022 key not base64")
            << "en"
            << "key"
            << "Unavailable: method 2022-blake3-aes-128-gcm needs a base64 key "
               "of 16 bytes";
        QTest::newRow("no method, en") << "en"
                                       << "no method"
                                       << "Unavailable: the encryption method is missing";
        QTest::newRow("no method, zh") << "zh"
                                       << "no method"
                                       << "不可用: 缺少加密方式";
    }
    void unusableNodesAreShownButCannotBeChosen() {
        QFETCH(QString, locale);
        QFETCH(QString, breakage);
        QFETCH(QString, note);
        ServerNode odd = node("Paris", "巴黎", "FR", 2);
        // With the uuid gone the node check reports "no user id" for this node's default protocol.
        if (breakage == "uuid") odd.uuid.reset();
        if (breakage == "method" || breakage == "key") {
            odd.protocol = ProxyProtocol::shadowsocks;
            odd.method = breakage == "method" ? "rot13" : "2022-blake3-aes-128-gcm";
            odd.password = breakage == "method" ? "pw" : "not base64!";
        }
        if (breakage == "no method") {
            odd.protocol = ProxyProtocol::shadowsocks;
            odd.method.reset();
            odd.password = "pw";
        }
        subscription_->setNodes({node("Tokyo", "东京", "JP", 1), odd});
        NodeSheetModel model;
        model.setLocaleCode(locale);
        model.setSubscription(subscription_.get());
        QCOMPARE(model.count(), 2);
        const QModelIndex row = model.index(1);
        // A row is available exactly when its note is empty, and canChoose agrees. The unusable
        // node keeps its second-row place, and an unknown id such as 99 cannot be chosen.
        QCOMPARE(model.data(row, NodeSheetModel::IsAvailableRole).toBool(), note.isEmpty());
        QCOMPARE(model.data(row, NodeSheetModel::UnavailableNoteRole).toString(), note);
        QCOMPARE(model.canChoose(subscription_->nodes().at(1).id), note.isEmpty());
        QVERIFY(model.canChoose(subscription_->nodes().at(0).id));
        QVERIFY(!model.canChoose(99));
    }

private:
    // Created anew by init for every test function and released by cleanup.
    std::unique_ptr<TestEnvironment> environment_;
    std::unique_ptr<PreferenceStore> prefs_;
    std::unique_ptr<SubscriptionService> subscription_;
};

QTEST_GUILESS_MAIN(NodeSheetModelTest)
#include "test_node_sheet_model.moc"
