// ctest-resource-lock: controller-port
// The controller a launch uses is ours alone: another program on the preferred port makes the engine
// choose another one and never hear from it, and a program that answers on the chosen port in the core's
// place is never taken for the core. Real HTTP on 127.0.0.1 to the stand-in tunnel core and to a foreign
// server in this process.
#include <QCoro/QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "console_capture.h"
#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "own_tunnel_cores.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "running_controller.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"
#include "tunnel/engine/controller_session.h"
#include "tunnel/engine/desktop_vpn_engine.h"
#include "tunnel/process_tools.h"

using namespace std::chrono_literals;

namespace {

// An HTTP server that is not a tunnel core: it answers every request with `status` and an empty JSON
// object, whatever it asks, and keeps each request's head.
class ForeignServer {
public:
    ForeignServer(quint16 port, int status) : status_(status) {
        listening_ = server_.listen(QHostAddress::LocalHost, port);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    bool listening() const { return listening_; }
    const QList<QByteArray>& requests() const { return requests_; }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        qsizetype end;
        while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
            requests_ << pending.left(end);
            pending.remove(0, end + 4);
            socket->write("HTTP/1.1 " + QByteArray::number(status_) +
                          " Whatever\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        }
    }

    QTcpServer server_;
    int status_;
    bool listening_ = false;
    QList<QByteArray> requests_;
    QHash<QTcpSocket*, QByteArray> pending_;
};

QJsonObject clashApiOf(const QString& document) {
    return QJsonDocument::fromJson(document.toUtf8())
        .object()["experimental"]
        .toObject()["clash_api"]
        .toObject();
}

QCoro::Task<bool> stillRunning() {
    co_return false;
}

}  // namespace

class ControllerEndpointTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anyTunnelCoreOfThisTest(),
                                  "a sing-box process of another program keeps running", 120000);
    }

    void takenPreferredPortIsLeftToItsOwner() {
        TestEnvironment env;
        const QString dir = appSupportDirectory();
        StandInTunnelCore::installInto(dir);
        ForeignServer foreign(9090, 200);
        QVERIFY2(foreign.listening(), "127.0.0.1:9090 is taken by another program");
        RecordingPrivilegedChannel channel;
        QList<VpnConnectionState> states;
        QList<qint64> uploads;
        {
            DesktopVpnEngine engine(channel, fastEngineOptions());
            QObject::connect(&engine, &DesktopVpnEngine::statusChanged, [&](const VpnStatus& status) {
                states << status.state;
                uploads << status.uploadTotal;
            });
            const QString config = StandInTunnelCore::configText();
            QCoro::waitFor(engine.start(config));
            QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last() == VpnConnectionState::connected,
                                     20000);

            QFile file(dir + "/sing-box-config.json");
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QJsonObject clash = clashApiOf(QString::fromUtf8(file.readAll()));
            const QString address = clash["external_controller"].toString();
            QVERIFY2(address.startsWith("127.0.0.1:") && address != "127.0.0.1:9090", qPrintable(address));
            QVERIFY(clash["secret"].toString().size() >= 32);
            QCOMPARE(runningControllerGet("/version")["version"].toString(), QString("sing-box 1.10.7"));
            // The traffic polls reach our core on its port.
            QTRY_VERIFY_WITH_TIMEOUT(!uploads.isEmpty() && uploads.last() > 0, 20000);

            QCoro::waitFor(engine.stop());
            QCoro::waitFor(engine.waitForCleanup());
            QCoro::waitFor(engine.shutdown());
        }
        QVERIFY(channel.endLaunched());
        QVERIFY2(foreign.requests().isEmpty(), foreign.requests().value(0).constData());
    }

    // The port chosen for the launch is free when chosen; a program that takes it before the core does
    // answers in its place. Whatever it answers, the wait does not end as ready, and the secret is never
    // sent to a program that answers without it.
    void programInTheCoresPlaceIsNeverTakenForIt_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hearsSecret");
        QTest::newRow("answers everything") << 200 << false;
        QTest::newRow("demands a secret of its own") << 401 << true;
        QTest::newRow("fails everything") << 500 << false;
    }
    void programInTheCoresPlaceIsNeverTakenForIt() {
        QFETCH(int, status);
        QFETCH(bool, hearsSecret);
        DesktopVpnEngineOptions options = fastEngineOptions();
        options.readinessInterval = 5ms;
        options.readinessAttempts = 20;
        ConsoleCapture console;
        ControllerSession session(options, [] { return false; });
        const QString document = session.claimController(StandInTunnelCore::configText());
        const QJsonObject clash = clashApiOf(document);
        QCOMPARE(clash["external_controller"].toString(), session.endpoint().address());
        const QByteArray secret = clash["secret"].toString().toUtf8();
        QCOMPARE(secret, session.endpoint().secret);

        ForeignServer foreign(static_cast<quint16>(session.endpoint().url.port()), status);
        QVERIFY(foreign.listening());
        Generation generation;
        const std::function<QCoro::Task<bool>()> processExited = [] { return stillRunning(); };
        const auto start = generation.advance();
        QVERIFY(!QCoro::waitFor(session.waitForClashApi(start, processExited)));

        QVERIFY(!foreign.requests().isEmpty());
        const bool heard = std::any_of(foreign.requests().begin(), foreign.requests().end(),
                                       [&](const QByteArray& head) { return head.contains(secret); });
        QCOMPARE(heard, hearsSecret);
        QCOMPARE(console.startingWith("[Desktop] Another program answers on").size(), status == 401 ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(ControllerEndpointTest)
#include "test_controller_endpoint.moc"
