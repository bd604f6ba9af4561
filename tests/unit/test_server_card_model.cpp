/*
 * Checks that ServerCardModel follows both the subscription's selected node and the settings'
 * locale. It shows nothing before a selection. After one, it shows the node's flag and the name
 * for the current language. It switches the name when the locale changes and empties again when
 * the selection is cleared.
 */
#include <QSignalSpy>
#include <QtTest>

#include "home/server_card_model.h"
#include "nodes/subscription_service.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
#include "task_runner.h"
#include "test_environment.h"

namespace {

ServerNode tokyo() {
    ServerNode n;
    n.name = "JP Tokyo 01";
    n.nameZh = QStringLiteral("日本 东京");
    n.nameEn = QStringLiteral("Japan Tokyo");
    n.flag = "JP";
    n.host = "127.0.0.1";
    n.port = 1;
    return n;
}

}  // namespace

class ServerCardModelTest : public QObject {
    Q_OBJECT

    TestEnvironment env_;

private slots:
    void showsTheSelectedNodeInTheSettingsLanguage() {
        PreferenceStore store(env_.file("card.ini"));
        SettingsService settings(store);
        // runTask drives the coroutine to completion, so the loaded locale is in place before the
        // card reads it.
        runTask(settings.initialize());
        SubscriptionService subscription(store);
        ServerCardModel card;
        card.setSubscription(&subscription);
        card.setSettings(&settings);

        QVERIFY(!card.hasSelectedNode());
        QCOMPARE(card.name(), QString());

        // The spy is created after the card is wired up, so it counts only the changes from
        // selecting a node.
        QSignalSpy changed(&card, &ServerCardModel::changed);
        subscription.setNodes({tokyo()});
        subscription.selectNode(subscription.nodes().first());
        // The test requires at least one change signal, not an exact count.
        QVERIFY(changed.count() >= 1);
        QVERIFY(card.hasSelectedNode());
        QCOMPARE(card.flag(), "JP");
        QCOMPARE(card.name(), QStringLiteral("日本 东京"));

        // Only the locale changes here; the card's name follows without a new selection.
        runTask(settings.setLocale("en"));
        QCOMPARE(card.name(), "Japan Tokyo");

        // Passing std::nullopt clears the selection, and the flag goes back to an empty string.
        subscription.selectNode(std::nullopt);
        QVERIFY(!card.hasSelectedNode());
        QCOMPARE(card.flag(), QString());
    }
};

QTEST_GUILESS_MAIN(ServerCardModelTest)
#include "test_server_card_model.moc"
