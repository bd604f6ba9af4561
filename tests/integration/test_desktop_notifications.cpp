// ctest-resource-lock: controller-port
// The connection's desktop notifications end to end: the services, the stand-in tunnel core and the local
// privileged channel are real, and so is the freedesktop notification service's side: a session bus of
// the test's own, on which the test registers as org.freedesktop.Notifications and records every Notify.
// Its core runs as a process named sing-box, which other tests look for: hence the lock.
#include <signal.h>

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QtTest>

#include "block_test_network.h"
#include "connection_stack.h"
#include "console_capture.h"
#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "notifications/connection_notifications.h"
#include "own_tunnel_cores.h"
#include "platform/freedesktop_notifier.h"
#include "platform/system_events.h"
#include "private_session_bus.h"
#include "tunnel/tunnel_recheck.h"

using namespace std::chrono_literals;
using State = VpnConnectionState;

namespace {

struct Notice {
    QString appName;
    QString summary;
    QString body;
    int urgency = -1;
};

// The notification service's side, on a connection of its own: records each Notify.
class NotificationReceiver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationReceiver(const QString& busAddress)
        : bus_(QDBusConnection::connectToBus(busAddress, "notification-receiver")) {}
    ~NotificationReceiver() override { QDBusConnection::disconnectFromBus("notification-receiver"); }

    // Takes the service's name (once; later calls only answer whether it has it).
    bool registerService() {
        if (!registered_)
            registered_ = bus_.registerObject("/org/freedesktop/Notifications", this,
                                              QDBusConnection::ExportAllSlots) &&
                          bus_.registerService("org.freedesktop.Notifications");
        return registered_;
    }

    QList<Notice> notices;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expireTimeout) {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(expireTimeout);
        notices << Notice{appName, summary, body, hints.value("urgency", -1).toInt()};
        return uint(notices.size());
    }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

ServerNode tokyo(const QString& host, quint16 port) {
    ServerNode node;
    node.name = "东京";
    node.nameEn = "Tokyo";
    node.host = host;
    node.port = port;
    node.protocol = ProxyProtocol::trojan;
    node.password = "secret";
    return node;
}

// What the application has: the services, the resume check and the notifications over the real bus.
struct Rig : ConnectionStack {
    SystemEvents events;
    TunnelRecheck recheck{events, controller, vpn, subscription};
    FreedesktopNotifier notifier{"Tunvexa"};
    ConnectionNotifications notifications{vpn, settings, notifier};

    explicit Rig(const QString& language = "en") : ConnectionStack(unwatchedEngineOptions()) {
        QCoro::waitFor(settings.setLocale(language));
        useServer(tokyo("127.0.0.1", open.port()));
    }

    void useServer(const ServerNode& node) {
        subscription.setNodes({node});
        subscription.selectNode(subscription.nodes().first());
    }

    void connect() {
        QVERIFY(controller.toggleConnection());
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, 20000);
    }
    qint64 corePid() const { return channel.launched.last(); }
};

}  // namespace

class DesktopNotificationsTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;
    PrivateSessionBus bus;
    std::unique_ptr<NotificationReceiver> receiver;
    std::unique_ptr<BlockTestNetwork> network;

    // Sends a notice of its own and waits until it has come: every notice sent before it has come by then.
    QList<Notice> noticesBeforeMarker(Rig& rig) {
        rig.notifications.showAutomaticSwitch("Marker A", "Marker B");
        if (!QTest::qWaitFor(
                [&] {
                    return !receiver->notices.isEmpty() && receiver->notices.last().body.contains("Marker A");
                },
                20000))
            return {{"", "marker never came", "", -1}};
        return receiver->notices.mid(0, receiver->notices.size() - 1);
    }

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        receiver = std::make_unique<NotificationReceiver>(bus.address());
    }

    // Before any service owns the name, notices go nowhere and the first one lost is logged once, at
    // debug level; once one does, they reach it.
    void withoutAServiceNothingFails() {
        QLoggingCategory::setFilterRules("tunvexa.ui.debug=true");
        ConsoleCapture console;
        FreedesktopNotifier notifier("Tunvexa");
        notifier.show({"lost 1", "", DesktopNotification::Urgency::normal});
        notifier.show({"lost 2", "", DesktopNotification::Urgency::normal});
        QTRY_COMPARE_WITH_TIMEOUT(console.startingWith("[Notifications] ").size(), 1, 20000);
        QVERIFY(console.startingWith("[Notifications] ")
                    .first()
                    .startsWith("[Notifications] Desktop notifications are not shown: "));

        QVERIFY(receiver->registerService());
        notifier.show({"shown", "body", DesktopNotification::Urgency::critical});
        QTRY_COMPARE_WITH_TIMEOUT(receiver->notices.size(), 1, 20000);
        QCOMPARE(receiver->notices[0].summary, QString("shown"));
        QCOMPARE(receiver->notices[0].urgency, 2);
        QCOMPARE(console.startingWith("[Notifications] ").size(), 1);
        QLoggingCategory::setFilterRules("");
    }

    // Only a tunnel that ends without the user asking is told, once; what the user does is not.
    void onlyWhatTheUserDidNotAskForIsTold_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("summaries");
        QTest::newRow("the user's disconnect") << "disconnect" << QStringList{};
        QTest::newRow("logout") << "logout" << QStringList{};
        QTest::newRow("a core that crashed") << "crash" << QStringList{"Connection lost"};
        QTest::newRow("a wedged core restarted after a resume") << "restart" << QStringList{};
        QTest::newRow("a restart after a resume that fails")
            << "failedRestart" << QStringList{"Connection lost"};
    }
    void onlyWhatTheUserDidNotAskForIsTold() {
        QFETCH(QString, scenario);
        QFETCH(QStringList, summaries);
        QVERIFY(receiver->registerService());
        receiver->notices.clear();
        Rig rig;
        rig.connect();
        if (scenario == "disconnect") {
            QVERIFY(rig.controller.toggleConnection());
        } else if (scenario == "logout") {
            QCoro::waitFor(rig.auth.logout());
        } else if (scenario == "crash") {
            ::kill(pid_t(rig.corePid()), SIGKILL);
        } else {
            ::kill(pid_t(rig.corePid()), SIGSTOP);
            if (scenario == "failedRestart") rig.channel.launchFailure = "the helper refused";
            emit rig.events.resumed();
            QTRY_COMPARE_WITH_TIMEOUT(rig.channel.launchCalls, 2, 20000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.vpn.state(),
                                  scenario == "restart" ? State::connected : State::disconnected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.vpn.isStarting(), 20000);

        QStringList told;
        for (const Notice& notice : noticesBeforeMarker(rig)) told << notice.summary;
        QCOMPARE(told, summaries);
    }

    void noticesSpeakTheWindowsLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("lostSummary");
        QTest::addColumn<QString>("lostBody");
        QTest::addColumn<QString>("switchSummary");
        QTest::addColumn<QString>("switchBody");
        QTest::newRow("en") << "en"
                            << "Connection lost"
                            << "The tunnel through Tokyo stopped unexpectedly. Connect again from the "
                               "window or the tray."
                            << "Server switched automatically"
                            << "Tokyo stopped passing traffic. Now connected through Osaka.";
        QTest::newRow("zh") << "zh"
                            << "连接已中断"
                            << "经 Tokyo 的隧道意外停止。可在窗口或托盘中重新连接。"
                            << "已自动切换服务器"
                            << "Tokyo 无法通行，已改为经 Osaka 连接。";
    }
    void noticesSpeakTheWindowsLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, lostSummary);
        QFETCH(QString, lostBody);
        QFETCH(QString, switchSummary);
        QFETCH(QString, switchBody);
        QVERIFY(receiver->registerService());
        receiver->notices.clear();
        Rig rig(language);
        rig.connect();
        ::kill(pid_t(rig.corePid()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(receiver->notices.size(), 1, 20000);
        rig.notifications.showAutomaticSwitch("Tokyo", "Osaka");
        QTRY_COMPARE_WITH_TIMEOUT(receiver->notices.size(), 2, 20000);

        const Notice lost = receiver->notices[0];
        QCOMPARE(lost.appName, QString("Tunvexa"));
        QCOMPARE(lost.summary, lostSummary);
        QCOMPARE(lost.body, lostBody);
        QCOMPARE(lost.urgency, 1);
        const Notice switched = receiver->notices[1];
        QCOMPARE(switched.appName, QString("Tunvexa"));
        QCOMPARE(switched.summary, switchSummary);
        QCOMPARE(switched.body, switchBody);
    }

    // Last, since it moves this process into a network namespace of its own (the bus's socket is a file,
    // reached from there as well): under the block, a crashed core is told once, as the block, and the
    // user's disconnect that gives the network back is not told.
    void aCrashUnderTheBlockIsToldOnceAsTheBlock() {
        if (const auto missing = BlockTestNetwork::missingPrerequisite()) QFAIL(qPrintable(*missing));
        network = std::make_unique<BlockTestNetwork>();
        QVERIFY2(network->ready(), qPrintable(network->error));
        QVERIFY(receiver->registerService());
        receiver->notices.clear();
        Rig rig("zh");
        // A proxy server of the block's test network, which the block lets through.
        rig.useServer(tokyo("198.51.100.7", BlockTestNetwork::port));
        rig.vpn.setBlockChoice({.enabled = true, .localNetwork = false});
        rig.connect();
        QVERIFY(BlockTestNetwork::hasBlockTable());

        ::kill(pid_t(rig.corePid()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(rig.vpn.trafficBlocked(), 20000);
        QCoro::waitFor(rig.vpn.stop());
        QVERIFY(!BlockTestNetwork::hasBlockTable());

        const QList<Notice> told = noticesBeforeMarker(rig);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told[0].summary, QString("流量已阻止：隧道已停止"));
        QCOMPARE(told[0].body, QString("重新连接或断开连接之前，流量不会绕过隧道发出。"));
        QCOMPARE(told[0].urgency, 2);
    }

    void cleanupTestCase() {
        // A failed check must not leave its namespace behind a block; the host's firewall is never touched.
        if (network && network->ready())
            QProcess::execute(QStringLiteral("nft"), {"delete", "table", "inet", "tunvexa_block"});
        network.reset();
    }
};

QTEST_GUILESS_MAIN(DesktopNotificationsTest)
#include "test_desktop_notifications.moc"
