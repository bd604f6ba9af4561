#include "recording_privileged_channel.h"

#include <signal.h>

#include <QFileInfo>
#include <QTest>
#include <algorithm>

#include "core/app_error.h"

RecordingPrivilegedChannel::RecordingPrivilegedChannel(std::chrono::milliseconds killGrace)
    : local_(killGrace, std::chrono::milliseconds(20)) {}

QCoro::Task<qint64> RecordingPrivilegedChannel::launch(QString executable, QString configPath,
                                                       QString workDir) {
    ++launchCalls;
    lastExecutable = executable;
    lastConfigPath = configPath;
    lastWorkDir = workDir;
    if (const auto gate = launchGate) co_await gate->wait();
    if (launchFailure) throw AppError(*launchFailure);
    if (launchAnswer) co_return *launchAnswer;
    const qint64 pid = co_await local_.launch(executable, configPath, workDir);
    launched.append(pid);
    co_return pid;
}

bool RecordingPrivilegedChannel::endLaunched() {
    for (qint64 pid : launched) ::kill(static_cast<pid_t>(pid), SIGKILL);
    return QTest::qWaitFor(
        [this] {
            return std::none_of(launched.begin(), launched.end(),
                                [](qint64 pid) { return QFileInfo::exists(QString("/proc/%1").arg(pid)); });
        },
        20000);
}

QCoro::Task<void> RecordingPrivilegedChannel::killByName(QString name) {
    ++killCalls;
    if (const auto gate = killGate) co_await gate->wait();
    if (killFailure) throw AppError(*killFailure);
    co_await local_.killByName(name);
    ++killsDone;
}
