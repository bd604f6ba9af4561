#pragma once

#include <QList>
#include <chrono>
#include <memory>
#include <optional>

#include "core/completion.h"
#include "tunnel/privileged/local_privileged_channel.h"

// The local privileged channel with a record of its calls and a few ways to disturb it: hold a call
// until the test opens its gate, answer a launch with a fixed id without launching, or fail a call.
// Every process it launches is real.
class RecordingPrivilegedChannel : public PrivilegedChannel {
public:
    explicit RecordingPrivilegedChannel(std::chrono::milliseconds stopGrace = std::chrono::milliseconds(300));

    std::optional<QString> findCore(const QString& workingDirectory) const override;
    QCoro::Task<FittedDocument> fitToCore(QString executable, QString document) override;
    QCoro::Task<qint64> launch(CoreLaunch launch) override;
    QCoro::Task<void> stopCore(qint64 pid) override;
    QCoro::Task<qint64> stopLeftoverCore() override;
    QCoro::Task<QString> cleanUpAfterCore() override;
    QCoro::Task<void> applyTrafficBlock(QStringList servers, bool localNetwork) override;
    QCoro::Task<void> removeTrafficBlock() override;

    // Kills every process it launched and waits on the event loop (up to 20 s) until the channel has
    // reaped them, so that no dead entry is left for the next test's process search. Answers whether
    // they all went; a test's teardown warns when not.
    bool endLaunched();

    // Held while set and not finished.
    std::shared_ptr<Completion> launchGate;
    std::shared_ptr<Completion> stopGate;
    // Answer every launch with this id and launch nothing.
    std::optional<qint64> launchAnswer;
    std::optional<QString> launchFailure;
    std::optional<QString> stopFailure;

    int launchCalls = 0;
    int stopCalls = 0;
    int stopsDone = 0;
    int cleanUps = 0;
    // The servers of every block put in place, and how many removals were asked for; the local channel
    // carries them out (which needs root and nft).
    QList<QStringList> blocks;
    int blockRemovals = 0;
    QList<qint64> launched;
    CoreLaunch lastLaunch;

private:
    LocalPrivilegedChannel local_;
};
