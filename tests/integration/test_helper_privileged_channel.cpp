#include <QCoreApplication>
// ctest-resource-lock: controller-port
#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "controller_port_lock.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "halvorn_process.h"
#include "platform/app_paths.h"
#include "platform/helper_privileged_channel.h"
#include "sample_server_nodes.h"
#include "services/desktop_vpn_engine.h"
#include "services/singbox_config_builder.h"
#include "signing_fixture.h"
#include "test_environment.h"

// The client's helper backend against the real helper, with this test executable signed as the client.
class HelperPrivilegedChannelTest : public QObject {
    Q_OBJECT

    SigningFixture signing_;

    std::unique_ptr<HalvornProcess> startHelper(const QString& teamId = SigningFixture::teamId) {
        auto helper =
            std::make_unique<HalvornProcess>(HalvornProcess::Options{teamId, signing_.trustAnchor(), 0});
        if (!helper->start()) return nullptr;
        return helper;
    }

    // The error the task raises, or an empty text. (QCoro::waitFor itself never returns from a task that
    // throws, so the catching happens in a coroutine of its own.)
    template <typename T>
    static QCoro::Task<QString> caught(QCoro::Task<T> task) {
        QString message;
        try {
            co_await std::move(task);
        } catch (const AppError& e) {
            message = e.message();
        }
        co_return message;
    }
    template <typename T>
    static QString errorOf(QCoro::Task<T> task) {
        return QCoro::waitFor(caught(std::move(task)));
    }

private slots:
    void initTestCase() {
        QVERIFY(signing_.ready());
        QVERIFY(signing_.sign(QCoreApplication::applicationFilePath(), SigningFixture::Signer::team));
    }

    void launchAndKillByNameGoThroughTheHelper() {
        auto helper = startHelper();
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath());

        const qint64 pid = QCoro::waitFor(channel.launch("/bin/sleep", {"600"}, ""));
        QVERIFY(pid > 0);
        QVERIFY(helper->waitForLog(QString("[Halvorn] sing-box started, PID=%1").arg(pid)));

        QCoro::waitFor(channel.killByName("sing-box"));
        QVERIFY(helper->waitForLog(QString("[Halvorn] Stopping sing-box (PID %1)").arg(pid)));
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 15 (reason: 2)"));
        // With nothing running the stop still answers.
        QCoro::waitFor(channel.killByName("sing-box"));
    }

    void failedLaunchRaisesTheHelpersReason() {
        auto helper = startHelper();
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath());
        const QString error = errorOf(channel.launch("/nonexistent/sing-box", {"run"}, ""));
        QVERIFY2(error.contains("/nonexistent/sing-box"), qPrintable(error));
    }

    void refusedClientRaises() {
        auto helper = startHelper(SigningFixture::otherTeamId);
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath());
        const QString error = errorOf(channel.launch("/bin/sleep", {"600"}, ""));
        QVERIFY2(error.contains("refused"), qPrintable(error));
        QVERIFY(helper->waitForLog("[Halvorn] Rejected XPC connection from PID"));
        QCOMPARE(helper->logIndex("sing-box started"), -1);
    }

    void helperNotRunningRaises() {
        QTemporaryDir dir;
        HelperPrivilegedChannel channel(dir.filePath("absent.sock"));
        QVERIFY(errorOf(channel.killByName("sing-box")).contains("not reachable"));
    }

    // The whole road, with the backend the setting chooses: the engine launches the stand-in tunnel core as
    // the helper's child, waits for its controller on 127.0.0.1:9090, and on disconnect has the helper stop
    // it.
    void engineConnectsThroughTheHelperAndDisconnects() {
        // The tunnel core it starts takes 127.0.0.1:9090 and the name sing-box, which test runs of other
        // build trees on this machine use too.
        ControllerPortLock portLock;
        TestEnvironment environment;
        auto helper = startHelper();
        QVERIFY(helper);
        const QString support = appSupportDirectory();
        QVERIFY(QDir().mkpath(support));
        QVERIFY(QFile::copy(TUNVEXA_STANDIN_SINGBOX, support + "/sing-box"));
        QVERIFY(QFile::setPermissions(support + "/sing-box", QFile::permissions(TUNVEXA_STANDIN_SINGBOX)));
        for (const QString name :
             {"geoip-cn.srs", "geosite-cn.srs"}) {  // the stand-in reads only their magic
            QFile ruleSet(support + "/" + name);
            QVERIFY(ruleSet.open(QIODevice::WriteOnly));
            ruleSet.write("SRS\x01");
        }
        sample_nodes::pinDocumentInputs();
        const QString config = SingboxConfigBuilder::build(sample_nodes::shadowsocks(), false, support);

        DeliverableSettings settings = DeliverableSettings::current();
        settings.privilegedBackend = "helper";
        settings.helperSocketPath = helper->socketPath();
        const auto channel = makePrivilegedChannel(settings);
        DesktopVpnEngineOptions options;
        options.stopCheckInterval = std::chrono::milliseconds(100);
        DesktopVpnEngine engine(*channel, options);
        QList<VpnConnectionState> states;
        connect(&engine, &DesktopVpnEngine::statusChanged, this,
                [&states](const VpnStatus& status) { states << status.state; });

        QCoro::waitFor(engine.start(config));
        QTRY_VERIFY_WITH_TIMEOUT(states.contains(VpnConnectionState::connected), 30'000);
        QVERIFY(helper->waitForLog("[Halvorn] sing-box started, PID="));

        QCoro::waitFor(engine.stop());
        QCoro::waitFor(engine.waitForCleanup());
        QTRY_COMPARE_WITH_TIMEOUT(states.last(), VpnConnectionState::disconnected, 30'000);
        QVERIFY2(helper->waitForLog("[Halvorn] Stopping sing-box (PID "),
                 qPrintable(helper->log().join("\n") + (helper->isRunning() ? " running" : " dead")));
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 0 (reason: 1)"));
    }

    // A peer that is not a working helper, on a real socket.
    void brokenHelperRaises_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QString>("mentioned");
        QTest::newRow("silent") << QByteArray() << false << "in time";
        QTest::newRow("closes") << QByteArray() << true << "without a reply";
        QTest::newRow("half a line") << QByteArray(R"({"id":1,)") << true << "without a reply";
        QTest::newRow("not a reply") << QByteArray("hello\n") << false << "unreadable";
        QTest::newRow("another id") << QByteArray(R"({"id":99,"success":true,"error":null})"
                                                  "\n")
                                    << false << "another request";
        QTest::newRow("oversized") << QByteArray(70'000, 'x') << false << "oversized";
    }
    void brokenHelperRaises() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(QString, mentioned);
        QTemporaryDir dir;
        QLocalServer server;
        QVERIFY(server.listen(dir.filePath("broken.sock")));
        connect(&server, &QLocalServer::newConnection, this, [&] {
            QLocalSocket* peer = server.nextPendingConnection();
            connect(peer, &QLocalSocket::readyRead, peer, [peer, answer, close] {
                peer->readAll();
                peer->write(answer);
                peer->flush();
                if (close) peer->disconnectFromServer();
            });
        });
        HelperPrivilegedChannel channel(server.fullServerName(), std::chrono::seconds(5),
                                        std::chrono::milliseconds(300));
        const QString error = errorOf(channel.killByName("sing-box"));
        QVERIFY2(error.contains(mentioned), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(HelperPrivilegedChannelTest)
#include "test_helper_privileged_channel.moc"
