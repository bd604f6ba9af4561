// ctest-resource-lock: controller-port
// The process side on its own, with the stand-in tunnel core as a real process: what the engine tests
// cannot reach through a whole start.
#include <QtTest>

#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "platform/app_paths.h"
#include "recording_privileged_channel.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"
#include "tunnel/engine/tunnel_core_process.h"
#include "tunnel/process_tools.h"
#include "tunnel/process_watch.h"

namespace {

bool anySingBox() {
    return QCoro::waitFor(ProcessTools::anyNamed("sing-box"));
}

// The leftover is this test's own child, so once ended it stays a zombie until reaped: that is gone.
bool running(qint64 pid) {
    return processStartTime(pid).has_value();
}

QCoro::Task<void> nothingToClose() {
    co_return;
}

}  // namespace

class TunnelCoreProcessTest : public QObject {
    Q_OBJECT

    ControllerPortLock portLock;

private slots:
    void initTestCase() {
        QTRY_VERIFY2_WITH_TIMEOUT(!anySingBox(), "a sing-box process of another program keeps running",
                                  120000);
    }

    // A client killed while connected leaves its core running; the next client's start-up finds that
    // very process by its record and stops it. Another "sing-box" of the same user is never touched.
    void leftoverCoreIsStoppedAtStartUpAndOnlyIt() {
        TestEnvironment env;
        const QString dir = appSupportDirectory();
        StandInTunnelCore::installInto(dir);
        QProcess other;  // the user's own sing-box, on a port of its own
        const QString otherConfig = env.file("other.json");
        {
            QFile file(otherConfig);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(StandInTunnelCore::configText().replace("127.0.0.1:9090", "127.0.0.1:9391").toUtf8());
        }
        StandInTunnelCore::writeRuleSets(env.file(""));
        other.setWorkingDirectory(env.file(""));
        other.start(StandInTunnelCore::executable(), {"run", "-c", otherConfig});
        QVERIFY(other.waitForStarted());

        qint64 leftover = 0;
        {
            RecordingPrivilegedChannel channel;
            TunnelCoreProcess process(channel, fastEngineOptions(), {.closeConnections = nothingToClose});
            Generation generation;
            process.writeConfigFile(dir, StandInTunnelCore::configText());
            const auto executable = process.findSingBoxBinary(dir);
            QVERIFY(executable);
            QVERIFY(QCoro::waitFor(process.launchProcess(*executable, dir, generation.advance())));
            leftover = channel.launched.at(0);
        }  // the client is gone; its core runs on
        QVERIFY(running(leftover));

        RecordingPrivilegedChannel channel;
        const QStringList lines = QCoro::waitFor(TunnelCoreProcess::stopLeftover(channel));
        QCOMPARE(
            lines,
            QStringList{QString("Stopped sing-box left running by an earlier run (PID %1)").arg(leftover)});
        QVERIFY(!running(leftover));
        QCOMPARE(channel.cleanUps, 1);
        QVERIFY(QCoro::waitFor(TunnelCoreProcess::stopLeftover(channel)).isEmpty());
        QCOMPARE(other.state(), QProcess::Running);
        other.terminate();
        QVERIFY(other.waitForFinished(20000));
    }
};

QTEST_GUILESS_MAIN(TunnelCoreProcessTest)
#include "test_tunnel_core_process.moc"
