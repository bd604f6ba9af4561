#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct DeliverableSettings;

// One launch of the tunnel core as the engine asks for it. Which parts a backend uses is its own: the
// root helper runs its own installed core in its own directory, checks that core's release itself and
// keeps its output in its state directory.
struct CoreLaunch {
    QString executable{};
    QString configPath{};
    QString workDir{};
    // "NAME=value" settings added to the core's environment.
    QStringList environment{};
    // Where the core's standard output and error go.
    QString outputPath{};
};

// The privileged channel: the operations on the tunnel core that need root rights on the desktop.
// Each raises AppError when the call itself fails (the backend cannot be reached or refuses). A backend
// only ever signals the one core process it launched, never a process found by its name.
class PrivilegedChannel {
public:
    virtual ~PrivilegedChannel() = default;

    // "launch": starts the tunnel core with root rights on the configuration document and answers the
    // process id; a value below 1 means the launch failed.
    [[nodiscard]] virtual QCoro::Task<qint64> launch(CoreLaunch launch) = 0;

    // The one tunnel core the backend runs whatever "launch" is given, when it has one: the engine
    // then looks for no other and leaves the release check to the backend.
    virtual std::optional<QString> installedCorePath() const { return std::nullopt; }

    // "stop": ends the core launched as `pid` at once (the termination signal, the kill signal after a
    // grace) and completes when it is gone. A pid the backend did not launch is left alone.
    [[nodiscard]] virtual QCoro::Task<void> stopCore(qint64 pid) = 0;

    // Ends a core of ours left running by an earlier run of the client (it was killed or crashed),
    // known by the record the backend keeps of the core it launched. Answers its process id, or 0 when
    // there was none.
    [[nodiscard]] virtual QCoro::Task<qint64> stopLeftoverCore() = 0;

    // Removes what a core that did not close cleanly left in the system's routing, and answers a line
    // for the log saying what was done.
    [[nodiscard]] virtual QCoro::Task<QString> cleanUpAfterCore() = 0;

    // The reason the last core launched gave when it failed to start (its FATAL line), when the backend
    // keeps the core's output where the client cannot read it.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> startFailure() { co_return std::nullopt; }
};

// The backend that the setting `privilegedBackend` chooses: "local" (current user, for tests and the
// demo) or "helper" (the root helper's socket).
std::unique_ptr<PrivilegedChannel> makePrivilegedChannel(const DeliverableSettings& settings);
