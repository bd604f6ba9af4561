// ctest-resource-lock: controller-port
// The process side on its own, with the stand-in tunnel core as a real process: what the engine tests
// cannot reach through a whole start.
#include <QtTest>

#include "controller_port_lock.h"
#include "fast_engine_options.h"
#include "platform/app_paths.h"
#include "platform/process_tools.h"
#include "recording_privileged_channel.h"
#include "services/engine/tunnel_core_process.h"
#include "standin_tunnel_core.h"
#include "test_environment.h"

namespace {

bool anySingBox() {
    return QCoro::waitFor(ProcessTools::anyNamed("sing-box"));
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

    // A process of an earlier run that ignores the stop request is ended by the leftover check, through
    // pkill as the current user when the privileged kill fails.
    void leftoverCheckFallsBackToPkill() {
        TestEnvironment env;
        const QString dir = appSupportDirectory();
        StandInTunnelCore::installInto(dir);
        RecordingPrivilegedChannel channel;
        TunnelCoreProcess process(channel, fastEngineOptions(),
                                  {.tunnelUp = [] { return false; }, .closeConnections = nothingToClose});
        Generation generation;

        process.writeConfigFile(dir, StandInTunnelCore::configText());
        const auto executable = process.findSingBoxBinary(dir);
        QVERIFY(executable);
        const auto firstRun = generation.advance();
        QVERIFY(QCoro::waitFor(process.launchProcess(*executable, dir, firstRun)));
        QVERIFY(anySingBox());

        const auto secondRun = generation.advance();
        QCoro::waitFor(process.settleEarlierRun());
        channel.killFailure = "helper unreachable";
        QCoro::waitFor(process.killOrphanProcesses(secondRun));
        QCOMPARE(channel.killCalls, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!anySingBox(), 20000);
        if (!channel.endLaunched()) qWarning("a stand-in process outlived its test");
    }
};

QTEST_GUILESS_MAIN(TunnelCoreProcessTest)
#include "test_tunnel_core_process.moc"
