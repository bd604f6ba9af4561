// ctest-resource-lock: controller-port
// The stand-in tunnel core itself: it must accept what the client writes, reject what the real program
// rejects and answer the controller requests with the real program's codes and quirks, or tests against
// it would prove nothing. It serves on a free port here, but it is a process named sing-box, which the
// engine tests look for and kill: hence the same lock.
#include <signal.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "controller_port_lock.h"
#include "loopback_listener.h"
#include "standin_tunnel_core.h"
#include "tagged_server.h"

namespace {

// A controller reply. status 0 with an empty body means no reply arrived within request()'s wait.
struct Answer {
    int status = 0;
    QByteArray body;
    // A body that is not a JSON object, or is empty, parses to an empty object, so field reads on
    // it give defaults.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Listening on port 0 lets the system pick a free loopback port. The server closes when it goes
// out of scope, leaving the number free for the caller.
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// One stand-in process in a directory of its own.
struct StandIn {
    // The config, knobs and rule sets live here and are removed when the StandIn is destroyed.
    QTemporaryDir dir;
    QProcess process;
    quint16 port = freePort();
    QNetworkAccessManager network;

    // NoProxy keeps loopback requests away from any system proxy. Rule sets and knobs are written
    // before launch, because the process reads them at start.
    explicit StandIn(const QJsonObject& knobs = {}) {
        network.setProxy(QNetworkProxy::NoProxy);
        StandInTunnelCore::writeRuleSets(dir.path());
        StandInTunnelCore::setKnobs(dir.path(), knobs);
    }
    // Kills a process still running at the end of a test, whether it was left serving or did not
    // exit in time.
    ~StandIn() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    QString configPath() const { return dir.filePath("sing-box-config.json"); }

    void writeConfig(const QString& text) {
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // The fixture document with its controller address moved from 9090 to this instance's port.
    // Every other setting stays as the client writes it.
    QString fixtureConfig() const {
        QString text = StandInTunnelCore::configText();
        return text.replace("127.0.0.1:9090", QString("127.0.0.1:%1").arg(port));
    }

    // command is "run", "check" or another subcommand. The working directory is dir, so relative
    // paths in the config resolve next to the rule sets.
    void launch(const QString& command = "run") {
        process.setWorkingDirectory(dir.path());
        process.start(StandInTunnelCore::executable(), {command, "-c", configPath()});
        QVERIFY(process.waitForStarted(10000));
    }

    // Runs the stand-in on the fixture document and waits until its controller answers.
    void serve() {
        // Config first, then launch: the process reads the file only at start.
        writeConfig(fixtureConfig());
        launch();
        // Polls /version for up to 20 s; a 200 means the controller listens.
        QVERIFY(QTest::qWaitFor([this] { return request("GET", "/version").status == 200; }, 20000));
    }

    // sendCustomRequest carries any verb, including PATCH, PUT and DELETE. The JSON content type
    // is set only when a body is sent. The unique_ptr deletes the reply on every path.
    Answer request(const QByteArray& method, const QString& path, const QByteArray& body = {}) {
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path)));
        if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
        // No finish within 10 s gives the empty Answer, status 0.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) return {};
        // A reply without an HTTP status, such as a refused connection, converts to 0 here too.
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    // Returns -1 if the process still runs after 20 s, -2 if it did not exit normally, and
    // otherwise its exit code. A panic that exits with code 2 counts as a normal exit.
    int waitForExit() {
        if (!process.waitForFinished(20000)) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
};

}  // namespace

// Each slot starts its own process on its own port. The lock still guards the run, as the header
// explains.
class StandInTunnelCoreTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    // The delay test per outbound, with the real program's answers: node-0 reaches a server answering
    // after 30 ms, node-1 a closed port, node-2 a server that completes the handshake and never answers.
    void delayTestAnswersAsTheRealCore_data() {
        // Each row gives the request path, the expected status, the least time the request may
        // take, and the one request line node-0's server should receive, or none.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("minimumMs");
        QTest::addColumn<QByteArray>("requestLine");  // what node-0's server was asked, if anything
        // The delay page is percent-encoded as a query value. asked is the HEAD line node-0's
        // server must see for it.
        const QString page = "url=https%3A%2F%2Fdelay.tunvexa.example%2Fgenerate_204";
        const QByteArray asked = "HEAD https://delay.tunvexa.example/generate_204 HTTP/1.1";
        QTest::newRow("answers") << "/proxies/node-0/delay?" + page + "&timeout=2000" << 200 << 30 << asked;
        // The selector resolves to its current member; the fixture names node-0 as its default.
        QTest::newRow("selector: its chosen member")
            << "/proxies/proxy/delay?" + page + "&timeout=2000" << 200 << 30 << asked;
        // %2D is a percent-encoded hyphen, so the tag decodes to node-0 and reaches the same
        // server.
        QTest::newRow("tag percent-encoded")
            << "/proxies/node%2D0/delay?" + page + "&timeout=2000" << 200 << 30 << asked;
        // An http page is not fetched as given: the server receives a HEAD for a fixed https page
        // instead.
        QTest::newRow("http page replaced by the built-in one")
            << "/proxies/node-0/delay?url=http%3A%2F%2Fdelay.tunvexa.example%2F&timeout=2000" << 200 << 30
            << QByteArray("HEAD https://www.gstatic.com/generate_204 HTTP/1.1");
        // The closed port fails at once, with 503 and no lower bound on the time.
        QTest::newRow("closed port") << "/proxies/node-1/delay?" + page + "&timeout=2000" << 503 << 0
                                     << QByteArray();
        // The handshake completes but nothing answers, so the 300 ms timeout expires: 504, after
        // at least 300 ms.
        QTest::newRow("frozen server")
            << "/proxies/node-2/delay?" + page + "&timeout=300" << 504 << 300 << QByteArray();
        // These rows are rejected with 400 before any test runs, so node-0's server sees no
        // request.
        QTest::newRow("no timeout") << "/proxies/node-0/delay?" + page << 400 << 0 << QByteArray();
        QTest::newRow("timeout beyond 16 bits")
            << "/proxies/node-0/delay?" + page + "&timeout=40000" << 400 << 0 << QByteArray();
        // An outbound tag the config lacks gives 404.
        QTest::newRow("unknown outbound")
            << "/proxies/node-9/delay?" + page + "&timeout=2000" << 404 << 0 << QByteArray();
    }
    void delayTestAnswersAsTheRealCore() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, minimumMs);
        QFETCH(QByteArray, requestLine);
        // Answers each delay request after 30 ms and records the request lines it was sent.
        TaggedServer answering("A", std::chrono::milliseconds(30));
        ClosedPort closed;
        LoopbackListener frozen;
        // The fixture is parsed so that each outbound can be pointed at its own local server by
        // tag. Outbounds with other tags keep the fixture's addresses.
        QJsonObject document = QJsonDocument::fromJson(StandInTunnelCore::configText().toUtf8()).object();
        QJsonArray outbounds = document["outbounds"].toArray();
        const QMap<QString, quint16> ports{
            {"node-0", answering.port()}, {"node-1", closed.port()}, {"node-2", frozen.port()}};
        for (qsizetype i = 0; i < outbounds.size(); ++i) {
            QJsonObject outbound = outbounds[i].toObject();
            const QString tag = outbound["tag"].toString();
            if (!ports.contains(tag)) continue;
            outbound["server"] = "127.0.0.1";
            outbound["server_port"] = ports[tag];
            outbounds[i] = outbound;
        }
        document["outbounds"] = outbounds;
        StandIn standIn;
        // The controller address is replaced in the serialised text, the same way fixtureConfig
        // does it.
        standIn.writeConfig(QString::fromUtf8(QJsonDocument(document).toJson())
                                .replace("127.0.0.1:9090", QString("127.0.0.1:%1").arg(standIn.port)));
        standIn.launch();
        QVERIFY(QTest::qWaitFor([&] { return standIn.request("GET", "/version").status == 200; }, 20000));

        QElapsedTimer stopwatch;
        stopwatch.start();
        const Answer answer = standIn.request("GET", path);
        QCOMPARE(answer.status, status);
        // The stopwatch covers the whole round trip, so it bounds the time from below only.
        QVERIFY2(stopwatch.elapsed() >= minimumMs, qPrintable(QString::number(stopwatch.elapsed())));
        // The reported delay includes the server's 30 ms wait.
        if (status == 200) QVERIFY(answer.json()["delay"].toInt() >= minimumMs);
        if (status == 503)
            QCOMPARE(answer.json()["message"].toString(), "An error occurred in the delay test");
        // For rows where node-0 is not asked, or is rejected before testing, its server must have
        // seen nothing.
        QCOMPARE(answering.delayRequests(),
                 requestLine.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{requestLine});
    }

    // Each row gives text in the fixture, its replacement, and a fragment the FATAL line must
    // contain.
    void rejectsWhatTheRealProgramRejects_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("unknown top-level key") << "\"log\":"
                                               << "\"logs\":"
                                               << "unknown field \"logs\"";
        QTest::newRow("unknown outbound field") << "\"packet_encoding\""
                                                << "\"packet_encodin\""
                                                << "unknown field \"packet_encodin\"";
        QTest::newRow("selector default not a member") << "\"default\":\"node-0\""
                                                       << "\"default\":\"node-7\""
                                                       << "default outbound not found";
        QTest::newRow("route names a missing outbound") << "\"final\":\"proxy\""
                                                        << "\"final\":\"proxi\""
                                                        << "default outbound not found: proxi";
        QTest::newRow("missing rule-set file") << "geoip-cn.srs"
                                               << "geoip-xx.srs"
                                               << "rule-set[geoip-cn]";
        QTest::newRow("port as text") << "\"server_port\":443"
                                      << "\"server_port\":\"443\""
                                      << "server_port";
        QTest::newRow("not JSON") << "{\"log\""
                                  << "{log"
                                  << "decode config";
        // The fixture's 2022 key as it appears in the text. The next two rows replace it with text
        // that is not base64, and with a key of the wrong length.
        const QString key = R"("password":"8JCsPssfgS8tiRwiMlhARg==")";
        QTest::newRow("2022 key not base64")
            << key << R"("password":"6f1c2d9e-0000-4000")"
            << "parse outbound[2]: decode key: illegal base64 data at input byte 8";
        QTest::newRow("2022 key of the wrong length") << key << R"("password":"c2hvcnQ=")"
                                                      << "bad key length, required 16, got 5";
        QTest::newRow("unknown shadowsocks method") << "\"2022-blake3-aes-128-gcm\""
                                                    << "\"aes-999-gcm\""
                                                    << "unknown method: aes-999-gcm";
    }
    void rejectsWhatTheRealProgramRejects() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, complaint);
        StandIn standIn;
        QString config = standIn.fixtureConfig();
        // Guards the row itself: if the fixture no longer contained from, replace would change
        // nothing and the launch would test the unchanged document.
        QVERIFY(config.contains(from));
        standIn.writeConfig(config.replace(from, to));
        standIn.launch();
        // Each rejected document ends the process with exit code 1.
        QCOMPARE(standIn.waitForExit(), 1);
        const QString errors = QString::fromUtf8(standIn.process.readAllStandardError());
        QVERIFY2(errors.contains("FATAL") && errors.contains(complaint), qPrintable(errors));
    }

    // A build without gVisor passes "check" on a gvisor document and fails only when it runs it.
    void tunStackNeedsItsBuildTag_data() {
        // Columns: the TUN stack, the build-tags knob (empty keeps the default tags, which include
        // gvisor), the command, and the exit code. A negative code means the process stays up and
        // serving.
        QTest::addColumn<QString>("stack");
        QTest::addColumn<QJsonArray>("tags");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("exitCode");
        const QJsonArray noGvisor{"with_clash_api", "with_quic", "with_utls"};
        // With gvisor in the build, or with the system stack, run succeeds. Without gvisor, check
        // passes while run fails for both gvisor and mixed.
        QTest::newRow("release build, gvisor") << "gvisor" << QJsonArray{} << "run" << -1;
        QTest::newRow("no gvisor, check") << "gvisor" << noGvisor << "check" << 0;
        QTest::newRow("no gvisor, run") << "gvisor" << noGvisor << "run" << 1;
        QTest::newRow("no gvisor, mixed") << "mixed" << noGvisor << "run" << 1;
        QTest::newRow("no gvisor, system") << "system" << noGvisor << "run" << -1;
    }
    void tunStackNeedsItsBuildTag() {
        QFETCH(QString, stack);
        QFETCH(QJsonArray, tags);
        QFETCH(QString, command);
        QFETCH(int, exitCode);
        StandIn standIn(tags.isEmpty() ? QJsonObject{} : QJsonObject{{"tags", tags}});
        standIn.writeConfig(
            standIn.fixtureConfig().replace(R"("stack":"gvisor")", QString(R"("stack":"%1")").arg(stack)));
        standIn.launch(command);
        // A still-serving process is killed by the StandIn destructor.
        if (exitCode < 0) {
            QVERIFY(QTest::qWaitFor([&] { return standIn.request("GET", "/version").status == 200; }, 20000));
            return;
        }
        QCOMPARE(standIn.waitForExit(), exitCode);
        const QString errors = QString::fromUtf8(standIn.process.readAllStandardError());
        // Only a failed run is checked for the missing-gvisor message; a passing check has nothing
        // to match.
        if (exitCode == 1)
            QVERIFY2(errors.contains("[0000] start service: initialize inbound/tun[tun-in]: gVisor is not "
                                     "included in this build, rebuild with -tags with_gvisor"),
                     qPrintable(errors));
    }

    void versionNamesReleaseAndTags_data() {
        // Knobs reach the version command as JSON in the SINGBOX_STANDIN variable. An empty value
        // gives the release build's lines.
        QTest::addColumn<QByteArray>("knobs");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("release build")
            << QByteArray()
            << QStringList{"sing-box version 1.10.7", "Environment: ", "Tags: with_gvisor,", "CGO: "};
        QTest::newRow("newer, without gvisor")
            << QByteArray(R"({"version":"1.11.4","tags":["with_clash_api","with_utls"]})")
            << QStringList{"sing-box version 1.11.4", "Tags: with_clash_api,with_utls"};
    }
    void versionNamesReleaseAndTags() {
        QFETCH(QByteArray, knobs);
        QFETCH(QStringList, lines);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SINGBOX_STANDIN", knobs);
        process.setProcessEnvironment(environment);
        process.start(StandInTunnelCore::executable(), {"version"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList printed = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
        // at only moves forward, so each expected prefix must appear after the previous one, with
        // any lines between them allowed.
        int at = 0;
        for (const QString& start : lines) {
            while (at < printed.size() && !printed[at].startsWith(start)) ++at;
            QVERIFY2(at < printed.size(), qPrintable("missing, or out of order: " + start));
        }
    }

    void takenControllerPortEndsTheStart() {
        StandIn standIn;
        QTcpServer occupant;
        // The port is taken before launch, so the controller's bind fails and the process must
        // exit with code 1.
        QVERIFY(occupant.listen(QHostAddress::LocalHost, standIn.port));
        standIn.writeConfig(standIn.fixtureConfig());
        standIn.launch();
        QCOMPARE(standIn.waitForExit(), 1);
        const QString errors = QString::fromUtf8(standIn.process.readAllStandardError());
        QVERIFY2(errors.contains(QString("[0000] start service: start clash api: external controller listen "
                                         "error: listen tcp 127.0.0.1:%1: bind: address already in use")
                                     .arg(standIn.port)),
                 qPrintable(errors));
    }

    void acceptsEveryDocumentTheBuilderWrites() {
        // Every config the builder's tests saved as a fixture goes through check in a fresh
        // StandIn.
        const QDir fixtures(TUNVEXA_SOURCE_DIR "/tests/fixtures/config");
        const QStringList names = fixtures.entryList({"*.json"});
        QVERIFY(!names.isEmpty());
        for (const QString& name : names) {
            StandIn standIn;
            QFile file(fixtures.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
            QJsonObject route = document["route"].toObject();
            QJsonArray ruleSets = route["rule_set"].toArray();
            // Iterating the non-const array yields QJsonValueRef, so assigning entry writes back
            // into ruleSets.
            for (auto entry : ruleSets) {
                QJsonObject ruleSet = entry.toObject();
                // Keeps only the file name and places it in this StandIn's directory, where
                // writeRuleSets put the files.
                ruleSet["path"] = standIn.dir.filePath(ruleSet["path"].toString().section('/', -1));
                entry = ruleSet;
            }
            route["rule_set"] = ruleSets;
            document["route"] = route;
            standIn.writeConfig(QString::fromUtf8(QJsonDocument(document).toJson()));
            standIn.launch("check");
            QVERIFY2(standIn.waitForExit() == 0,
                     qPrintable(name + ": " + standIn.process.readAllStandardError()));
        }
    }

    void controllerAnswersLikeTheRealOne() {
        StandIn standIn;
        standIn.serve();

        const Answer first = standIn.request("GET", "/connections");
        QCOMPARE(first.status, 200);
        const Answer second = standIn.request("GET", "/connections");
        // Both traffic totals grow between two calls, so a client computing rates from differences
        // sees a positive rate.
        QVERIFY(second.json()["uploadTotal"].toInteger() > first.json()["uploadTotal"].toInteger());
        QVERIFY(second.json()["downloadTotal"].toInteger() > first.json()["downloadTotal"].toInteger());
        QVERIFY(second.json()["connections"].isArray());

        // Closing all connections answers 204 with an empty body.
        const Answer closed = standIn.request("DELETE", "/connections");
        QCOMPARE(closed.status, 204);
        QVERIFY(closed.body.isEmpty());

        const QJsonObject configs = standIn.request("GET", "/configs").json();
        QCOMPARE(configs["mode"].toString(), QString("smart"));
        QCOMPARE(configs["mode-list"].toArray(), (QJsonArray{"smart", "global"}));

        // Mode names are taken case-insensitively and reported in lower case. An unknown mode such
        // as direct still gets 204 but leaves global in place. A malformed or missing body gives
        // 400.
        QCOMPARE(standIn.request("PATCH", "/configs", R"({"mode":"GLOBAL"})").status, 204);
        QCOMPARE(standIn.request("GET", "/configs").json()["mode"].toString(), QString("global"));
        QCOMPARE(standIn.request("PATCH", "/configs", R"({"mode":"direct"})").status, 204);
        QCOMPARE(standIn.request("GET", "/configs").json()["mode"].toString(), QString("global"));
        QCOMPARE(standIn.request("PATCH", "/configs", "{mode").status, 400);
        QCOMPARE(standIn.request("PATCH", "/configs").status, 400);

        QCOMPARE(standIn.request("PUT", "/proxies/proxy", R"({"name":"node-2"})").status, 204);
        QCOMPARE(standIn.request("GET", "/proxies/proxy").json()["now"].toString(), QString("node-2"));
        // Member names are case-sensitive: Node-1 is not found.
        const Answer wrongCase = standIn.request("PUT", "/proxies/proxy", R"({"name":"Node-1"})");
        QCOMPARE(wrongCase.status, 400);
        QCOMPARE(wrongCase.json()["message"].toString(), QString("Selector update error: not found"));
        // direct is not a selector, so it refuses the update with 400. An unknown name gives 404.
        QCOMPARE(standIn.request("PUT", "/proxies/direct", R"({"name":"node-1"})").status, 400);
        QCOMPARE(standIn.request("PUT", "/proxies/nothing", R"({"name":"node-1"})").status, 404);

        QCOMPARE(standIn.request("GET", "/version").json()["version"].toString(), QString("sing-box 1.10.7"));
        // An unknown log level is refused with 400.
        QCOMPARE(standIn.request("GET", "/logs?level=loud").status, 400);
    }

    void logStreamSendsNothingBeforeItsFirstEntry() {
        StandIn standIn;
        standIn.serve();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, standIn.port);
        QVERIFY(socket.waitForConnected(10000));
        // A raw socket shows exactly which bytes arrive and when, headers included.
        socket.write("GET /logs?level=info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(socket.waitForBytesWritten(10000));
        // A full exchange on another connection: had the stream sent its headers at once, they would be
        // here by now.
        QCOMPARE(standIn.request("GET", "/version").status, 200);
        QCOMPARE(standIn.request("GET", "/configs").status, 200);
        // Lets the socket take in any bytes that have arrived before the count is read.
        QCoreApplication::processEvents();
        QCOMPARE(socket.bytesAvailable(), 0);

        // The mode change produces a log entry, which the stream sends as its first chunk,
        // together with the headers.
        QCOMPARE(standIn.request("PATCH", "/configs", R"({"mode":"global"})").status, 204);
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Waits up to 100 ms per round and gathers everything received so far, until the
                // entry appears or 20 s pass.
                socket.waitForReadyRead(100);
                received += socket.readAll();
                return received.contains("updated mode: global");
            },
            20000));
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        QVERIFY(received.contains("Transfer-Encoding: chunked"));
        QVERIFY(received.contains(R"({"type":"info","payload":"updated mode: global"})"));
    }

    void endsAsTold_data() {
        QTest::addColumn<QJsonObject>("knobs");
        QTest::addColumn<bool>("terminate");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastWords");
        // SIGTERM must end with exit code 0 and a closing line. The crash_after knob must end with
        // code 2 and a panic message.
        QTest::newRow("SIGTERM") << QJsonObject{} << true << 0 << "sing-box closed";
        QTest::newRow("crash") << QJsonObject{{"crash_after", 0.2}} << false << 2 << "panic:";
    }
    void endsAsTold() {
        QFETCH(QJsonObject, knobs);
        QFETCH(bool, terminate);
        QFETCH(int, exitCode);
        QFETCH(QString, lastWords);
        StandIn standIn(knobs);
        standIn.writeConfig(standIn.fixtureConfig());
        standIn.launch();
        if (terminate) {
            QVERIFY(QTest::qWaitFor([&] { return standIn.request("GET", "/version").status == 200; }, 20000));
            const auto pid = static_cast<pid_t>(standIn.process.processId());
            // The process id is checked before kill(), since 0 would signal this test's whole
            // process group, as the existing comment notes.
            QVERIFY(pid > 0);  // 0 would signal this test's whole process group
            ::kill(pid, SIGTERM);
        }
        // A panic counts as a normal exit with code 2 here, not as a crash.
        QCOMPARE(standIn.waitForExit(), exitCode);
        const QString errors = QString::fromUtf8(standIn.process.readAllStandardError());
        QVERIFY2(errors.contains(lastWords), qPrintable(errors));
        // The closing INFO line carries ANSI colour codes, as terminal output does.
        if (terminate) QVERIFY(errors.contains("\x1b[36mINFO\x1b[0m"));
    }
};

// The slots run with a QCoreApplication only.
QTEST_GUILESS_MAIN(StandInTunnelCoreTest)
#include "test_standin_tunnel_core.moc"
