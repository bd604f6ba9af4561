/*
 * Forwards each PrivilegedChannel call to a LocalPrivilegedChannel while counting calls and
 * letting a test interfere. launch and stopCore can be held on a gate or made to throw an
 * AppError, and launch can answer a fixed id without starting anything. Only ids returned by the
 * local channel enter launched, which endLaunched kills and waits for. cleanUpAfterCore never
 * reaches the local channel.
 */
#include "recording_privileged_channel.h"

#include <signal.h>

#include <QFileInfo>
#include <QTest>
#include <algorithm>

#include "core/app_error.h"

RecordingPrivilegedChannel::RecordingPrivilegedChannel(std::chrono::milliseconds stopGrace)
    : local_(stopGrace) {}

std::optional<QString> RecordingPrivilegedChannel::findCore(const QString& workingDirectory) const {
    return local_.findCore(workingDirectory);
}

QCoro::Task<FittedDocument> RecordingPrivilegedChannel::fitToCore(QString executable, QString document) {
    co_return co_await local_.fitToCore(std::move(executable), std::move(document));
}

QCoro::Task<qint64> RecordingPrivilegedChannel::launch(CoreLaunch launch) {
    // Counted and recorded before the gate, so a test sees a held launch as already requested.
    ++launchCalls;
    lastLaunch = launch;
    // The local copy of the pointer keeps the Completion alive even if the test resets launchGate
    // while the call waits.
    if (const auto gate = launchGate) co_await gate->wait();
    // Checked after the gate and before launchAnswer, so a set failure wins over a fixed answer.
    if (launchFailure) throw AppError(*launchFailure);
    // A fixed answer is never added to launched, so endLaunched never kills that id.
    if (launchAnswer) co_return *launchAnswer;
    const qint64 pid = co_await local_.launch(launch);
    launched.append(pid);
    co_return pid;
}

bool RecordingPrivilegedChannel::endLaunched() {
    for (qint64 pid : launched) ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The process's /proc entry stays until the channel reaps it, which needs the event loop that
    // qWaitFor spins.
    return QTest::qWaitFor(
        [this] {
            return std::none_of(launched.begin(), launched.end(),
                                [](qint64 pid) { return QFileInfo::exists(QString("/proc/%1").arg(pid)); });
        },
        20000);
}

QCoro::Task<void> RecordingPrivilegedChannel::stopCore(qint64 pid) {
    // stopCalls counts requests, and stopsDone counts only the stops the local channel finished;
    // the gap shows a held or failed stop.
    ++stopCalls;
    if (const auto gate = stopGate) co_await gate->wait();
    if (stopFailure) throw AppError(*stopFailure);
    co_await local_.stopCore(pid);
    ++stopsDone;
}

QCoro::Task<qint64> RecordingPrivilegedChannel::stopLeftoverCore() {
    co_return co_await local_.stopLeftoverCore();
}

// The routing clean-up of the local channel runs as root on the machine's own rules; the tests count
// the calls and leave the machine alone (the clean-up itself is tested inside a namespace of its own).
QCoro::Task<QString> RecordingPrivilegedChannel::cleanUpAfterCore() {
    ++cleanUps;
    co_return QString();
}

QCoro::Task<void> RecordingPrivilegedChannel::applyTrafficBlock(QStringList servers, bool localNetwork) {
    // Recorded before forwarding, so a block whose application throws is still listed.
    blocks.append(servers);
    co_await local_.applyTrafficBlock(servers, localNetwork);
}

QCoro::Task<void> RecordingPrivilegedChannel::removeTrafficBlock() {
    ++blockRemovals;
    co_await local_.removeTrafficBlock();
}
