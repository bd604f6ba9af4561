#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

#include "https_test_server.h"
#include "loopback_listener.h"
#include "renamed_program.h"
#include "servers/node_sheet_model.h"
#include "settings/preference_store.h"
#include "tagged_server.h"
#include "test_environment.h"
#include "tunnel/user_core_protocol_probe.h"

using namespace std::chrono_literals;

namespace {

const QString kRealCore = QStringLiteral(TUNVEXA_SHARED_DIR "/tunnel-core/sing-box-1.10.7");
// The real core runs under names of its own here, so that the tests which wait until no process named
// sing-box runs do not wait for these.
const QString kClientName = QStringLiteral("tvx-user-core");
const QString kPassword = QStringLiteral("the-right-password");

ServerNode shadowsocks(const QString& name, quint16 port, const QString& password,
                       const QString& method = "aes-128-gcm") {
    ServerNode node;
    node.name = name;
    node.nameEn = name;
    node.host = "127.0.0.1";
    node.port = port;
    node.protocol = ProxyProtocol::shadowsocks;
    node.method = method;
    node.password = password;
    return node;
}

// The real core as the proxy server's side: one shadowsocks inbound on 127.0.0.1.
class ShadowsocksServer {
public:
    ShadowsocksServer() : port_(freeLoopbackPort()) {
        QFile document(dir_.filePath("server.json"));
        if (!document.open(QIODevice::WriteOnly)) return;
        document.write(QStringLiteral(R"({"log":{"level":"error"},"inbounds":[{"type":"shadowsocks",)"
                                      R"("listen":"127.0.0.1","listen_port":%1,"method":"aes-128-gcm",)"
                                      R"("password":"%2"}],"outbounds":[{"type":"direct"}]})")
                           .arg(port_)
                           .arg(kPassword)
                           .toUtf8());
        document.close();
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(linkUnderName(kRealCore, dir_.path(), "tvx-ss-server"),
                       {"run", "-c", document.fileName()});
    }
    ~ShadowsocksServer() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(1000);
    }
    quint16 port() const { return port_; }
    bool listens() const {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        return probe.waitForConnected(200);
    }

private:
    QTemporaryDir dir_;
    quint16 port_;
    QProcess process_;
};

// A port that takes every connection and closes it at once: it answers, and speaks no protocol.
class AcceptAndClose : public QObject {
public:
    AcceptAndClose() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

// This process's children that run the user-level core.
int userLevelCores() {
    int count = 0;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    for (const QString& pid : QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "PID (NAME) STATE PPID ..."; the name may hold spaces, never a ")" here.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const QByteArray name =
            line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1);
        if (rest.size() > 1 && rest[1] == self && name == kClientName.toLatin1()) ++count;
    }
    return count;
}

// "latency|verdict" of every row, the latency as "ms" when it is a figure.
QStringList rows(const NodeSheetModel& model) {
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString latency = model.data(model.index(row), NodeSheetModel::LatencyRole).toString();
        result << (latency.endsWith("ms") ? QString("ms") : latency) + "|" +
                      model.data(model.index(row), NodeSheetModel::ProtocolVerdictRole).toString();
    }
    return result;
}

}  // namespace

// Servers tested through their own protocols by the real tunnel core, started as this user without a
// tunnel, against a real shadowsocks server and an HTTPS page of a CA made for the test; all on 127.0.0.1.
class UserCoreProtocolProbeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QFile::exists(kRealCore)) QSKIP("the real tunnel core is not beside the repository");
        QVERIFY(programs_.isValid());
        core_ = linkUnderName(kRealCore, programs_.path(), kClientName);
        page_ = std::make_unique<HttpsTestServer>();
        QVERIFY(page_->ready());
        // The user-level core inherits the client's environment: it trusts the test's CA alone.
        savedCertFile_ = qgetenv("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", page_->caFile().toLocal8Bit());
        server_ = std::make_unique<ShadowsocksServer>();
        QTRY_VERIFY_WITH_TIMEOUT(server_->listens(), 15000);
    }
    void cleanupTestCase() {
        server_.reset();
        if (savedCertFile_.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", savedCertFile_);
    }

    // A port that answers proves nothing about the protocol: a wrong password and a port whose inbound is
    // gone read as failing beside their TCP figure, a server that never answers as timed out, the working
    // one as passing. A node the document cannot carry is not tested, and the core is gone afterwards.
    void serversWhosePortAnswersStillFailTheirProtocol() {
        AcceptAndClose gone;
        LoopbackListener silent;
        TestEnvironment environment;
        PreferenceStore prefs(environment.file("prefs.ini"));
        SubscriptionService list(prefs);
        UserCoreProbeOptions options;
        options.delayTestUrl = page_->url();
        options.delayTestLimit = 1500ms;
        UserCoreProtocolProbe probe([core = core_] { return std::optional(core); }, options);
        list.setProtocolProbe(&probe);
        list.setNodes({shadowsocks("Working", server_->port(), kPassword),
                       shadowsocks("Wrong password", server_->port(), "not-the-password"),
                       shadowsocks("Inbound gone", gone.port(), kPassword),
                       shadowsocks("Silent", silent.port(), kPassword),
                       shadowsocks("Unusable", server_->port(), kPassword, "rot13")});
        NodeSheetModel model;
        model.setLocaleCode("en");
        model.setSubscription(&list);

        QCoro::waitFor(list.pingAllNodes());
        QCOMPARE(rows(model), (QStringList{"ms|Protocol OK", "ms|Protocol failed", "ms|Protocol failed",
                                           "ms|Protocol timed out", "ms|"}));
        QVERIFY(!list.protocolVerdicts().contains(4));
        QCOMPARE(page_->requests(), QList<QByteArray>{"HEAD /generate_204 HTTP/1.1"});
        model.setLocaleCode("zh");
        QCOMPARE(model.data(model.index(1), NodeSheetModel::ProtocolVerdictRole).toString(),
                 QString("协议失败"));
        QTRY_COMPARE_WITH_TIMEOUT(userLevelCores(), 0, 5000);
    }

    // When the core cannot test (it refuses a node the client's check lets through, or there is no core),
    // the list keeps its TCP figures and the user's log says why the core refused.
    void withoutACoreToTestWithTheFiguresStayTcpOnly_data() {
        QTest::addColumn<bool>("coreFound");
        QTest::addColumn<QString>("line");
        QTest::newRow("document refused")
            << true
            << "Servers tested by TCP only: sing-box refused the test document: create service: parse "
               "outbound[1]: unsupported flow: bogus";
        // Connecting says that one; the console alone says it here.
        QTest::newRow("no core") << false << "";
    }
    void withoutACoreToTestWithTheFiguresStayTcpOnly() {
        QFETCH(bool, coreFound);
        QFETCH(QString, line);
        TestEnvironment environment;
        PreferenceStore prefs(environment.file("prefs.ini"));
        SubscriptionService list(prefs);
        UserCoreProbeOptions options;
        options.delayTestUrl = page_->url();
        UserCoreProtocolProbe probe(
            [coreFound, core = core_] { return coreFound ? std::optional(core) : std::nullopt; }, options);
        QStringList logLines;
        probe.onLogLine = [&logLines](const QString& text) { logLines << text; };
        list.setProtocolProbe(&probe);
        ServerNode unknownFlow;
        unknownFlow.name = "Unknown flow";
        unknownFlow.host = "127.0.0.1";
        unknownFlow.port = server_->port();
        unknownFlow.protocol = ProxyProtocol::vlessReality;
        unknownFlow.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
        unknownFlow.flow = "bogus";
        list.setNodes({shadowsocks("Working", server_->port(), kPassword), unknownFlow});
        NodeSheetModel model;
        model.setLocaleCode("en");
        model.setSubscription(&list);

        QCoro::waitFor(list.pingAllNodes());
        QCOMPARE(rows(model), (QStringList{"ms|", "ms|"}));
        QVERIFY(list.protocolVerdicts().isEmpty());
        QCOMPARE(logLines, line.isEmpty() ? QStringList() : QStringList{line});
        QTRY_COMPARE_WITH_TIMEOUT(userLevelCores(), 0, 5000);
    }

private:
    QTemporaryDir programs_;
    QString core_;
    std::unique_ptr<HttpsTestServer> page_;
    std::unique_ptr<ShadowsocksServer> server_;
    QByteArray savedCertFile_;
};

QTEST_GUILESS_MAIN(UserCoreProtocolProbeTest)
#include "test_user_core_protocol_probe.moc"
