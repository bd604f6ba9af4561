#pragma once

#include <sys/types.h>
#include <QString>
#include <chrono>

#include "helper_protocol.h"
#include "tunnel/privileged/privileged_channel.h"

// The privileged channel through the root helper Halvorn on its Unix-domain socket: "launch" is the
// helper's launchSingBox, which carries the configuration document itself (the helper runs its own
// installed core on it, after checking that core's release), and "stop" its stopSingBox. Every call opens its
// own connection, makes sure the listening process is root's before anything is sent (anyone could put a
// socket of their own at a path the helper is not serving), sends one request line and awaits one reply line
// without blocking the event loop. The helper admits this process only when its executable carries a
// signature of the configured team.
class HelperPrivilegedChannel : public PrivilegedChannel {
public:
    // The reply limit covers the helper's longest answer: a stop, or a launch that first stops a running
    // tunnel core, each of which gives that process about 3 s to end.
    // `corePath`: where the helper's tunnel core is installed; `helperUser`: the user the helper must run
    // as.
    explicit HelperPrivilegedChannel(QString socketPath, QString corePath, uid_t helperUser = 0,
                                     std::chrono::milliseconds connectTimeout = std::chrono::seconds(5),
                                     std::chrono::milliseconds replyTimeout = std::chrono::seconds(20));

    // Always the helper's installed core: it is never offered another, least of all one from the user's
    // own writable directory.
    std::optional<QString> findCore(const QString& workingDirectory) const override;
    // The document as it is: the helper checks its own core's release, as root, right before it runs it.
    [[nodiscard]] QCoro::Task<FittedDocument> fitToCore(QString executable, QString document) override;
    // Sends `launch.document` (at most helper_protocol::maxConfigurationSize bytes); the executable,
    // directory, environment and output file are the helper's own. Answers the process id. A launch the
    // helper could not carry out raises AppError with the helper's reason.
    [[nodiscard]] QCoro::Task<qint64> launch(CoreLaunch launch) override;
    [[nodiscard]] QCoro::Task<void> stopCore(qint64 pid) override;
    [[nodiscard]] QCoro::Task<qint64> stopLeftoverCore() override;
    [[nodiscard]] QCoro::Task<QString> cleanUpAfterCore() override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> startFailure() override;
    // The helper checks the addresses itself and writes the rules; it needs the same right as a launch.
    [[nodiscard]] QCoro::Task<void> applyTrafficBlock(QStringList servers, bool localNetwork) override;
    [[nodiscard]] QCoro::Task<void> removeTrafficBlock() override;

private:
    // Sends `request`, whose reply is success and an error text, and raises AppError with the helper's
    // text (else `fallback`) when it did not succeed.
    [[nodiscard]] QCoro::Task<void> _callForSuccess(helper_protocol::Request request, QString fallback);
    [[nodiscard]] QCoro::Task<helper_protocol::StatusValues> _status();
    [[nodiscard]] QCoro::Task<helper_protocol::Reply> _call(helper_protocol::Request request);

    QString socketPath_;
    QString corePath_;
    uid_t helperUser_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds replyTimeout_;
    qint64 nextId_ = 1;
};
