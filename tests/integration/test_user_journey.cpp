// ctest-resource-lock: controller-port
// One subscriber's whole way through the real application, driven through its window under the offscreen
// platform: the start-up of the product, the test account server, the stand-in tunnel core on
// 127.0.0.1:9090 and the local privileged backend. Sign in, open the server sheet, run a speed test,
// choose a server, connect, watch the speeds move, switch the mode while connected, read the connection
// in the logs tab and copy it, switch the language, switch packages while connected, and log out onto
// the login screen with the tunnel stopped.
#include <signal.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QtTest>

#include "account/auth_service.h"
#include "account_server_process.h"
#include "controller_port_lock.h"
#include "core/deliverable_settings.h"
#include "fast_engine_options.h"
#include "logs/log_service.h"
#include "loopback_listener.h"
#include "nodes/subscription_service.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "recording_tray_facility.h"
#include "running_controller.h"
#include "settings/settings_service.h"
#include "standin_tunnel_core.h"
#include "startup.h"
#include "task_runner.h"
#include "test_environment.h"
#include "tunnel/process_tools.h"
#include "tunnel/vpn_service.h"

Q_IMPORT_QML_PLUGIN(TunvexaPlugin)

using json = nlohmann::json;
using State = VpnConnectionState;

namespace {

constexpr int kWait = 30000;

json node(const char* en, const char* zh, const char* region, quint16 port) {
    return {{"name_en", en},         {"name_zh", zh},       {"region", region},
            {"server", "127.0.0.1"}, {"server_port", port}, {"protocol", "trojan"}};
}

json package(const char* uuid, const char* name) {
    return {{"uuid", uuid},
            {"package", name},
            {"traffic", 107374182400LL},
            {"usage", 1073741824LL},
            {"nextDueDate", "2030-01-31"}};
}

bool tunnelCoreRunning() {
    return anyTunnelCoreOfThisTest();
}

QString runningMode() {
    return runningControllerGet("/configs").value("mode").toString();
}

// The item named `name` under `root`: its QObject children, the items of its visual tree and the content
// of the sheets and dialogs it owns.
QQuickItem* findNamed(QObject* root, const QString& name) {
    if (!root) return nullptr;
    auto* item = qobject_cast<QQuickItem*>(root);
    if (item && root->objectName() == name) return item;
    QList<QObject*> next = root->children();
    if (item)
        for (QQuickItem* child : item->childItems())
            if (!next.contains(child)) next << child;
    if (auto* content = root->property("contentItem").value<QQuickItem*>())
        if (!next.contains(content)) next << content;
    for (QObject* child : next)
        if (QQuickItem* found = findNamed(child, name)) return found;
    return nullptr;
}

QObject* findObject(QObject* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QObject* child : root->children())
        if (QObject* found = findObject(child, name)) return found;
    return nullptr;
}

}  // namespace

class UserJourneyTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock_;
    TestEnvironment env_;
    AccountServerProcess server_;
    LoopbackListener tokyo_, paris_;
    ClosedPort closed_;
    std::unique_ptr<Startup> app_;

    QQuickView& view() { return app_->view(); }
    QQuickItem* item(const QString& name) { return findNamed(view().rootObject(), name); }
    QObject* sheet(const QString& name) { return findObject(view().rootObject(), name); }

    void click(QQuickItem* target) {
        QVERIFY(target);
        QVERIFY(target->isVisible());
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&view(), Qt::LeftButton, {}, centre.toPoint());
    }
    void clickNamed(const QString& name) {
        QTRY_VERIFY2_WITH_TIMEOUT(item(name) && item(name)->isVisible(), qPrintable(name), kWait);
        click(item(name));
    }
    // Scrolls the flickable `name` to its end, as a user does to reach the rows below its fold.
    void scrollToEnd(const QString& name) {
        QQuickItem* scroller = item(name);
        QVERIFY(scroller);
        const qreal end = scroller->property("contentHeight").toReal() - scroller->height();
        scroller->setProperty("contentY", std::max<qreal>(0, end));
    }
    QObject* waitOpened(const QString& name) {
        QObject* opened = nullptr;
        const bool isOpen = QTest::qWaitFor(
            [&] {
                opened = sheet(name);
                return opened && opened->property("opened").toBool();
            },
            kWait);
        return isOpen ? opened : nullptr;
    }
    QString text(const QString& name) {
        return item(name) ? item(name)->property("text").toString() : QString();
    }
    // The texts of the log rows the logs tab has laid out.
    QStringList logRows() {
        QStringList rows;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
            if (!at) return;
            if (at->objectName() == "logRow") rows << at->property("text").toString();
            for (QQuickItem* child : at->childItems()) walk(child);
        };
        walk(item("logList"));
        return rows;
    }

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!tunnelCoreRunning(), "a sing-box process of another program keeps running",
                                  120000);
        const json scenario = {
            {"accounts",
             {{{"email", "journey@tunvexa.example"},
               {"password", "journey-pw"},
               {"response",
                {{"result", "success"},
                 {"email", "journey@tunvexa.example"},
                 {"name", "Journey"},
                 {"package", {package("uuid-basic", "Basic 100 GB"), package("uuid-plus", "Plus 500 GB")}},
                 {"announcements",
                  {{{"id", 1},
                    {"title", "Welcome aboard"},
                    {"content", "Enjoy."},
                    {"date", "2025-01-01"}}}}}}}}},
            {"node_document",
             {{"nodes",
               {node("Tokyo 01", "东京 01", "JP", tokyo_.port()),
                node("Paris 01", "巴黎 01", "FR", paris_.port()),
                node("Nowhere 01", "无处 01", "US", closed_.port())}}}}};
        QVERIFY2(server_.start(scenario), qPrintable(server_.errorString()));

        DeliverableSettings settings = DeliverableSettings::current();
        settings.defaultApiOrigin = server_.origin();
        settings.endpointListUrls.clear();
        settings.privilegedBackend = "local";
        DeliverableSettings::replace(settings);
        StandInTunnelCore::installInto(appSupportDirectory());
        StandInTunnelCore::setKnobs(appSupportDirectory(), {});

        Startup::Options options;
        options.makeTray = [] { return std::make_unique<RecordingTrayFacility>(); };
        options.engineOptions = fastEngineOptions();
        options.probeTimeout = std::chrono::milliseconds(1500);
        app_ = std::make_unique<Startup>(options);
        runTask(app_->run());
        QVERIFY(QTest::qWaitForWindowExposed(&view()));
        QVERIFY(item("loginScreen"));
    }

    void cleanupTestCase() {
        if (app_) runTask(app_->vpn().shutdown());
        app_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelCoreRunning(), kWait);
    }

    void journey() {
        auto& auth = app_->auth();
        auto& subscription = app_->subscription();
        auto& vpn = app_->vpn();
        auto& settings = app_->settings();

        // Sign in.
        QCOMPARE(settings.localeCode(), QString("zh"));
        item("emailField")->setProperty("text", "journey@tunvexa.example");
        item("passwordField")->setProperty("text", "journey-pw");
        clickNamed("loginButton");
        QTRY_VERIFY_WITH_TIMEOUT(item("mainTabScreen"), kWait);
        QVERIFY(auth.isAuthenticated());
        QTRY_COMPARE_WITH_TIMEOUT(subscription.nodes().size(), 3, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!subscription.isPinging(), kWait);
        QCOMPARE(text("selectorName"), QString("Basic 100 GB"));

        // Open the server sheet and run a speed test.
        clickNamed("serverCardArea");
        QObject* nodeSheet = waitOpened("nodeSelectionModal");
        QVERIFY(nodeSheet);
        clickNamed("speedTestButton");
        QVERIFY(subscription.isPinging());
        QCOMPARE(text("speedTestLabel"), QString("测速中..."));
        QTRY_VERIFY_WITH_TIMEOUT(!subscription.isPinging(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(text("speedTestLabel"), QString("测速"), kWait);
        QVERIFY(QRegularExpression("^\\d+ms$")
                    .match(findNamed(nodeSheet, "locationCard_0")
                               ->findChild<QQuickItem*>("locationLatency")
                               ->property("text")
                               .toString())
                    .hasMatch());
        QCOMPARE(findNamed(nodeSheet, "locationCard_2")
                     ->findChild<QQuickItem*>("locationLatency")
                     ->property("text"),
                 QVariant("超时"));

        // Choose a server: the sheet closes and the server card shows it.
        click(findNamed(nodeSheet, "locationCard_1"));
        QTRY_VERIFY_WITH_TIMEOUT(!sheet("nodeSelectionModal"), kWait);
        QCOMPARE(subscription.selectedNode()->displayName("en"), QString("Paris 01"));
        QCOMPARE(text("serverName"), QString("巴黎 01"));
        QCOMPARE(vpn.state(), State::disconnected);

        // Connect, and see the speeds move.
        clickNamed("powerCircle");
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, kWait);
        QCOMPARE(vpn.serverName(), QString("Paris 01"));
        QTRY_VERIFY_WITH_TIMEOUT(text("downloadValue") != "0.00 mb/s" || text("uploadValue") != "0.00 mb/s",
                                 kWait);
        QCOMPARE(runningMode(), QString("smart"));

        // Switch the mode while connected: in place, no restart.
        clickNamed("settingsTabItem");
        clickNamed("toggleSegment_global");
        const auto messages = [this] {
            QStringList all;
            for (const LogEntry& entry : app_->log().logs()) all << entry.message;
            return all;
        };
        QTRY_VERIFY_WITH_TIMEOUT(messages().contains("Mode switched to global"), kWait);
        QCOMPARE(runningMode(), QString("global"));
        QCOMPARE(settings.routingModeName(), QString("global"));
        QCOMPARE(vpn.state(), State::connected);

        // The logs tab tells the connection, and copies it.
        clickNamed("logsTabItem");
        QTRY_VERIFY_WITH_TIMEOUT(item("logList") && item("logList")->isVisible(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(logRows().join('\n').contains("Connecting to Paris 01 ..."), kWait);
        QVERIFY(logRows().join('\n').contains(QRegularExpression(">Connected<")));
        clickNamed("copyButton");
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(copied.startsWith("Tunvexa v1.0.3 | "));
        QVERIFY(copied.contains(
            QRegularExpression("\\n\\[\\d\\d:\\d\\d:\\d\\d\\] Connecting to Paris 01 \\.\\.\\.\\n")));
        QVERIFY(copied.contains(QRegularExpression("\\n\\[\\d\\d:\\d\\d:\\d\\d\\] Connected(\\n|$)")));
        QVERIFY(item("logsNotice")->isVisible());
        QCOMPARE(text("logsNotice"), QString("日志已复制"));

        // Switch the language: every text of the window follows at once.
        clickNamed("settingsTabItem");
        clickNamed("toggleSegment_en");
        QTRY_COMPARE_WITH_TIMEOUT(settings.localeCode(), QString("en"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(text("settingsTitle"), QString("Settings"), kWait);
        QCOMPARE(text("logsTitle"), QString("Logs"));
        QCOMPARE(text("serverName"), QString("Paris 01"));

        // Switch packages while connected: the tunnel stops completely first, and stays down.
        clickNamed("homeTabItem");
        clickNamed("packageSelector");
        QObject* packageSheet = waitOpened("packageSheet");
        QVERIFY(packageSheet);
        click(findNamed(packageSheet, "packageRow_1"));
        QTRY_COMPARE_WITH_TIMEOUT(auth.selectedPackage()->uuid, QString("uuid-plus"), kWait);
        QCOMPARE(vpn.state(), State::disconnected);
        // The new servers' protocol test runs a core of the user's own for a moment: once it is done, no
        // sing-box may be left.
        QTRY_VERIFY_WITH_TIMEOUT(!subscription.isPinging(), kWait);
        QVERIFY(!tunnelCoreRunning());
        QTRY_COMPARE_WITH_TIMEOUT(text("selectorName"), QString("Plus 500 GB"), kWait);
        QCOMPARE(subscription.selectedNode()->id, 0);
        QCOMPARE(text("serverName"), QString("Tokyo 01"));
        QTest::qWait(200);
        QCOMPARE(vpn.state(), State::disconnected);

        // Connect again on the new package, then log out: the tunnel stops and the login screen shows.
        clickNamed("powerCircle");
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::connected, kWait);
        QCOMPARE(vpn.serverName(), QString("Tokyo 01"));
        QCOMPARE(runningMode(), QString("global"));
        clickNamed("settingsTabItem");
        scrollToEnd("settingsScroller");
        clickNamed("logoutArea");
        QObject* dialog = waitOpened("logoutDialog");
        QVERIFY(dialog);
        click(findNamed(dialog, "dialogConfirm"));
        QTRY_VERIFY_WITH_TIMEOUT(item("loginScreen"), kWait);
        QVERIFY(!auth.isAuthenticated());
        QTRY_COMPARE_WITH_TIMEOUT(vpn.state(), State::disconnected, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelCoreRunning(), kWait);
        QVERIFY(!item("mainTabScreen"));
        QCOMPARE(text("loginLabel"), QString("Login"));
    }
};

QTEST_MAIN(UserJourneyTest)
#include "test_user_journey.moc"
