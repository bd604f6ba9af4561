#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct DeliverableSettings;

// One launch of the tunnel core as the engine asks for it. Which parts a backend uses is its own: the
// root helper runs its own installed core on the document in its own directory, checks that core's
// release itself and keeps its output in its state directory.
struct CoreLaunch {
    // The configuration document itself: it holds the servers' credentials and the controller's secret,
    // so only the backend decides where, if anywhere, it is stored.
    QString document{};
    QString executable{};
    QString workDir{};
    // "NAME=value" settings added to the core's environment.
    QStringList environment{};
    // Where the core's standard output and error go.
    QString outputPath{};
};

// A configuration document fitted to the core that is to run it, and the "NAME=value" settings that
// core's release needs in its environment.
struct FittedDocument {
    QString document{};
    QStringList environment{};
};

// The privileged channel: the operations on the tunnel core that need root rights on the desktop.
// Each raises AppError when the call itself fails (the backend cannot be reached or refuses). A backend
// only ever signals the one core process it launched, never a process found by its name.
class PrivilegedChannel {
public:
    virtual ~PrivilegedChannel() = default;

    // The tunnel-core executable a launch from `workingDirectory` would run; none when there is none.
    virtual std::optional<QString> findCore(const QString& workingDirectory) const = 0;

    // `document` as the core at `executable` can run it. Raises AppError naming the release when that
    // core cannot run it at all.
    [[nodiscard]] virtual QCoro::Task<FittedDocument> fitToCore(QString executable, QString document) = 0;

    // "launch": starts the tunnel core with root rights on the configuration document and answers the
    // process id; a value below 1 means the launch failed. Whatever the backend keeps of the document
    // lives no longer than the core it launched.
    [[nodiscard]] virtual QCoro::Task<qint64> launch(CoreLaunch launch) = 0;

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
    // keeps the core's output where the client cannot read it; none leaves the client to read the
    // launch's output file itself.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> startFailure() { co_return std::nullopt; }

    // Puts the system firewall's traffic block in place (or replaces it): nothing leaves outside the
    // tunnel but to `servers` (numeric IPv4 or IPv6 addresses), loopback, DHCP and neighbour discovery,
    // and with `localNetwork` the local network. Raises AppError when it is not in place.
    [[nodiscard]] virtual QCoro::Task<void> applyTrafficBlock(QStringList servers, bool localNetwork) = 0;
    // Removes the traffic block; succeeds when there is none. Raises AppError when it stays.
    [[nodiscard]] virtual QCoro::Task<void> removeTrafficBlock() = 0;
};

// The backend that the setting `privilegedBackend` chooses: "local" (current user, for tests and the
// demo) or "helper" (the root helper's socket).
std::unique_ptr<PrivilegedChannel> makePrivilegedChannel(const DeliverableSettings& settings);
