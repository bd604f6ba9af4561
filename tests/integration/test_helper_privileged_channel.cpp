#include <grp.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
// ctest-resource-lock: controller-port
#include <QCoro/QCoroTask>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <vector>

#include "client_core_document.h"
#include "controller_port_lock.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "halvorn_process.h"
#include "platform/app_paths.h"
#include "sample_server_nodes.h"
#include "signing_fixture.h"
#include "test_environment.h"
#include "tunnel/engine/desktop_vpn_engine.h"
#include "tunnel/privileged/helper_privileged_channel.h"
#include "tunnel/singbox_config_builder.h"

namespace {

// This very process as another user for the scope, by its effective ids alone so that it can turn back
// into root: the helper knows a client's user by the effective ids the kernel recorded at its connect.
class EffectiveUser {
public:
    explicit EffectiveUser(uid_t user) : groups_(::getgroups(0, nullptr)) {
        ::getgroups(static_cast<int>(groups_.size()), groups_.data());
        active_ = ::setgroups(0, nullptr) == 0 && ::setegid(user) == 0 && ::seteuid(user) == 0;
    }
    ~EffectiveUser() {
        if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups_.size(), groups_.data()) != 0)
            qFatal("cannot become root again");
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;

    bool active() const { return active_; }

private:
    std::vector<gid_t> groups_;
    bool active_ = false;
};

}  // namespace

// The client's helper backend against the real helper, with this test executable signed as the client.
class HelperPrivilegedChannelTest : public QObject {
    Q_OBJECT

    SigningFixture signing_;

    std::unique_ptr<HalvornProcess> startHelper(const QString& teamId = SigningFixture::teamId) {
        auto helper =
            std::make_unique<HalvornProcess>(HalvornProcess::Options{teamId, signing_.trustAnchor(), 0});
        if (!helper->installCore(HalvornProcess::coreScript("exec /bin/sleep 600\n")) || !helper->start())
            return nullptr;
        return helper;
    }

    // A configuration document of the client's own.
    static QString document(const QByteArray& text = client_core_document::typical()) {
        return QString::fromUtf8(text);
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

    void launchAndStopGoThroughTheHelper() {
        auto helper = startHelper();
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath(), helper->coreSlot());
        QTemporaryDir dir;
        QCOMPARE(channel.findCore(dir.path()), helper->coreSlot());

        // Whatever executable and directory the engine names, the helper runs its own core.
        const CoreLaunch launch{.document = document(), .executable = "/bin/sh", .workDir = dir.path()};
        const qint64 pid = QCoro::waitFor(channel.launch(launch));
        QVERIFY(pid > 0);
        QVERIFY(helper->waitForLog(QString("[Halvorn] sing-box started, PID=%1").arg(pid)));

        QCoro::waitFor(channel.stopCore(0));
        QVERIFY(helper->waitForLog(QString("[Halvorn] Stopping sing-box (PID %1)").arg(pid)));
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 15 (reason: 2)"));
        // With nothing running the stop still answers.
        QCoro::waitFor(channel.stopCore(0));
    }

    void failedLaunchRaisesTheHelpersReason_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("mentioned");
        QTest::newRow("core not installed")
            << client_core_document::typical() << false << "The tunnel core is not installed: ";
        QTest::newRow("document refused") << QByteArray(R"({"route":{"geoip":{"path":"/etc/x"}}})") << true
                                          << "The tunnel configuration was refused: ";
        QTest::newRow("document too large") << QByteArray(1024 * 1024 + 1, ' ') << true << "larger than";
    }
    void failedLaunchRaisesTheHelpersReason() {
        QFETCH(QByteArray, text);
        QFETCH(bool, installed);
        QFETCH(QString, mentioned);
        auto helper = startHelper();
        QVERIFY(helper);
        if (!installed) QVERIFY(QFile::remove(helper->coreSlot()));
        HelperPrivilegedChannel channel(helper->socketPath(), helper->coreSlot());
        const CoreLaunch launch{.document = document(text)};
        const QString error = errorOf(channel.launch(launch));
        QVERIFY2(error.contains(mentioned), qPrintable(error));
        if (!installed) QVERIFY(error.contains(helper->coreSlot()));
    }

    void refusedClientRaises() {
        auto helper = startHelper(SigningFixture::otherTeamId);
        QVERIFY(helper);
        HelperPrivilegedChannel channel(helper->socketPath(), helper->coreSlot());
        const CoreLaunch launch{.document = document()};
        const QString error = errorOf(channel.launch(launch));
        QVERIFY2(error.contains("refused"), qPrintable(error));
        QVERIFY(helper->waitForLog("[Halvorn] Rejected XPC connection from PID"));
        QCOMPARE(helper->logIndex("sing-box started"), -1);
    }

    // What the helper refuses another user reaches the engine as the failed call's reason, in the helper's
    // words: a launch by a user who may not change the network, a stop of a core another user launched.
    // Root's core stays, and the look for a leftover core at start-up leaves another user's alone.
    void refusalRaisesTheHelpersReason_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("reason");
        QTest::newRow("launch by a user outside the group")
            << "launch"
            << "user 61001 is not in the group nogroup and no polkit authority answered for "
               "com.tunvexa.client.manage-network";
        QTest::newRow("stop of another user's core") << "stop"
                                                     << "the tunnel was started by another user";
    }
    void refusalRaisesTheHelpersReason() {
        QFETCH(QString, operation);
        QFETCH(QString, reason);
        HalvornProcess::Options options{SigningFixture::teamId, signing_.trustAnchor()};
        options.networkGroup = "nogroup";
        HalvornProcess helper(options);
        QVERIFY(helper.installCore(HalvornProcess::coreScript("exec /bin/sleep 600\n")) && helper.start());
        HelperPrivilegedChannel channel(helper.socketPath(), helper.coreSlot());
        const CoreLaunch launch{.document = document()};
        const qint64 core = QCoro::waitFor(channel.launch(launch));
        QVERIFY(core > 0);

        QString error;
        qint64 leftover = -1;
        {
            const EffectiveUser user(61001);
            QVERIFY(user.active());
            error = operation == "launch" ? errorOf(channel.launch(launch)) : errorOf(channel.stopCore(core));
            leftover = QCoro::waitFor(channel.stopLeftoverCore());
        }
        QCOMPARE(error, "Not allowed to change this computer's network: " + reason);
        QCOMPARE(leftover, 0);
        QCOMPARE(helper.log().filter("[Halvorn] Refused to ").size(), 1);
        QVERIFY(!processEnded(core));
        QCOMPARE(helper.logIndex("Stopping"), -1);
        QCoro::waitFor(channel.stopCore(core));
        QVERIFY(helper.waitForLog(QString("[Halvorn] Stopping sing-box (PID %1)").arg(core)));
    }

    void helperNotRunningRaises() {
        QTemporaryDir dir;
        HelperPrivilegedChannel channel(dir.filePath("absent.sock"), "/usr/libexec/tunvexa/sing-box");
        QVERIFY(errorOf(channel.stopCore(0)).contains("not reachable"));
    }

    // A socket that a user put where the helper is not listening gets nothing: the listener must be root
    // (or, where a test says so, the user it names).
    void listenerOfAnotherUserGetsNothing() {
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::WriteOther | QFileDevice::ExeOther));
        const QString socketPath = dir.filePath("fake.sock");
        const QString received = dir.filePath("received");
        QProcess fake;  // as the user nobody: records what it is sent, answers with a made-up process id
        fake.start(
            "setpriv",
            {"--reuid=nobody", "--regid=nogroup", "--clear-groups", TUNVEXA_PYTHON, "-c",
             "import socket, sys\n"
             "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(1); print('up', flush=True)\n"
             "c, _ = s.accept(); c.settimeout(2)\n"
             "try: data = c.recv(65536)\n"
             "except OSError: data = b''\n"
             "open(sys.argv[2], 'wb').write(data)\n"
             "c.sendall(b'{\"id\":1,\"processIdentifier\":4242,\"error\":null}\\n')\n",
             socketPath, received});
        QVERIFY(fake.waitForReadyRead(30'000));

        HelperPrivilegedChannel channel(socketPath, "/usr/libexec/tunvexa/sing-box");
        const CoreLaunch launch{.document = document()};
        const QString error = errorOf(channel.launch(launch));
        QVERIFY2(error.contains("is not run by root but by user"), qPrintable(error));
        QVERIFY(fake.waitForFinished(30'000));
        QCOMPARE(QFile(received).size(), 0);

        // The expected user can be named: this test's own helper runs as root, so expecting another user
        // turns the real helper away the same way.
        auto helper = startHelper();
        QVERIFY(helper);
        HelperPrivilegedChannel picky(helper->socketPath(), helper->coreSlot(), 12345);
        QVERIFY(errorOf(picky.stopCore(0)).contains("is not run by user 12345 but by user 0"));
        QCOMPARE(helper->logIndex("Stopping"), -1);
    }

    // The helper with the stand-in tunnel core in its slot, and the settings that choose it as the backend.
    static std::unique_ptr<HalvornProcess> startHelperWithStandIn(SigningFixture& signing) {
        auto helper = std::make_unique<HalvornProcess>(
            HalvornProcess::Options{SigningFixture::teamId, signing.trustAnchor(), 0});
        QFile standIn(TUNVEXA_STANDIN_SINGBOX);
        // With rule sets that the stand-in accepts.
        if (!standIn.open(QIODevice::ReadOnly) || !helper->installCore(standIn.readAll()) || !helper->start())
            return nullptr;
        return helper;
    }
    static DeliverableSettings helperBackend(const HalvornProcess& helper) {
        DeliverableSettings settings = DeliverableSettings::current();
        settings.privilegedBackend = "helper";
        settings.helperSocketPath = helper.socketPath();
        settings.helperCorePath = helper.coreSlot();
        return settings;
    }
    // The document the client writes for the sample shadowsocks node, with `change` applied to its node.
    static QString shadowsocksDocument(const std::function<void(QJsonObject&)>& change = {}) {
        sample_nodes::pinDocumentInputs();
        QJsonObject document =
            QJsonDocument::fromJson(
                SingboxConfigBuilder::build(sample_nodes::shadowsocks(), false, appSupportDirectory())
                    .toUtf8())
                .object();
        QJsonArray outbounds = document["outbounds"].toArray();
        for (auto&& entry : outbounds) {
            QJsonObject outbound = entry.toObject();
            if (outbound["type"] != "shadowsocks" || !change) continue;
            change(outbound);
            entry = outbound;
        }
        document["outbounds"] = outbounds;
        return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
    }

    // The whole road, with the backend the setting chooses: the engine launches the stand-in tunnel core as
    // the helper's child, waits for its controller on 127.0.0.1:9090, and on disconnect has the helper stop
    // it.
    void engineConnectsThroughTheHelperAndDisconnects() {
        // The tunnel core it starts takes 127.0.0.1:9090 and the name sing-box, which test runs of other
        // build trees on this machine use too.
        ControllerPortLock portLock;
        TestEnvironment environment;
        auto helper = startHelperWithStandIn(signing_);
        QVERIFY(helper);
        const QString support = appSupportDirectory();
        QVERIFY(QDir().mkpath(support));
        // A core the user could place in their own folder is never what runs.
        QVERIFY(QFile::copy("/bin/false", support + "/sing-box"));

        const auto channel = makePrivilegedChannel(helperBackend(*helper));
        DesktopVpnEngine engine(*channel);
        QList<VpnConnectionState> states;
        connect(&engine, &DesktopVpnEngine::statusChanged, this,
                [&states](const VpnStatus& status) { states << status.state; });

        QCoro::waitFor(engine.start(shadowsocksDocument()));
        QTRY_VERIFY_WITH_TIMEOUT(states.contains(VpnConnectionState::connected), 30'000);
        QVERIFY(helper->waitForLog("[Halvorn] sing-box started, PID="));

        QCoro::waitFor(engine.stop());
        QCoro::waitFor(engine.waitForCleanup());
        QTRY_COMPARE_WITH_TIMEOUT(states.last(), VpnConnectionState::disconnected, 30'000);
        QVERIFY2(helper->waitForLog("[Halvorn] Stopping sing-box (PID "),
                 qPrintable(helper->log().join("\n") + (helper->isRunning() ? " running" : " dead")));
        QVERIFY(helper->waitForLog("[Halvorn] sing-box exited with code 0 (reason: 1)"));
        QVERIFY(!QFile::exists(support + "/sing-box-config.json"));
    }

    // The helper's core keeps its output where the client cannot read it: the reason it gave for failing
    // still reaches the logs and the error.
    void coreFailureThroughTheHelperGivesItsReason() {
        ControllerPortLock portLock;
        TestEnvironment environment;
        auto helper = startHelperWithStandIn(signing_);
        QVERIFY(helper);
        QVERIFY(QDir().mkpath(appSupportDirectory()));
        const auto channel = makePrivilegedChannel(helperBackend(*helper));
        DesktopVpnEngine engine(*channel);
        QStringList logLines;
        engine.onLogLine = [&logLines](const QString& line) { logLines << line; };
        QList<VpnConnectionState> states;
        connect(&engine, &DesktopVpnEngine::statusChanged, this,
                [&states](const VpnStatus& status) { states << status.state; });

        QCoro::waitFor(engine.start(shadowsocksDocument([](QJsonObject& node) {
            node["method"] = "2022-blake3-aes-128-gcm";
            node["password"] = "not*base64";
        })));
        QTRY_COMPARE_WITH_TIMEOUT(states.last(), VpnConnectionState::disconnected, 30'000);
        const QString reason = logLines.filter("sing-box failed to start: ").value(0);
        QVERIFY2(reason.contains("decode key: illegal base64 data"), qPrintable(logLines.join('\n')));
        QVERIFY(logLines.contains("FATAL " + reason.mid(QString("sing-box failed to start: ").size())));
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
        QTest::newRow("oversized") << QByteArray(2 * 1024 * 1024 + 5000, 'x') << false << "oversized";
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
        HelperPrivilegedChannel channel(server.fullServerName(), "/usr/libexec/tunvexa/sing-box", 0,
                                        std::chrono::seconds(5), std::chrono::milliseconds(300));
        const QString error = errorOf(channel.stopCore(0));
        QVERIFY2(error.contains(mentioned), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(HelperPrivilegedChannelTest)
#include "test_helper_privileged_channel.moc"
