#pragma once

#include <QString>
#include <chrono>

#include "helper_protocol.h"
#include "platform/privileged_channel.h"

// The privileged channel through the root helper Halvorn on its Unix-domain socket: "launch" is the
// helper's launchSingBox and "kill_by_name" its stopSingBox. Every call opens its own connection, sends
// one request line and awaits one reply line without blocking the event loop. The helper admits this
// process only when its executable carries a signature of the configured team.
class HelperPrivilegedChannel : public PrivilegedChannel {
public:
    // The reply limit covers the helper's longest answer: a stop, or a launch that first stops a running
    // tunnel core, each of which gives that process about 3 s to end.
    explicit HelperPrivilegedChannel(QString socketPath,
                                     std::chrono::milliseconds connectTimeout = std::chrono::seconds(5),
                                     std::chrono::milliseconds replyTimeout = std::chrono::seconds(20));

    // Answers the process id. A launch the helper could not carry out raises AppError with the helper's
    // reason.
    QCoro::Task<qint64> launch(QString path, QStringList args, QString workDir) override;
    // The helper stops the one tunnel-core process it launched; it knows no other, so `name` (always
    // "sing-box") selects nothing.
    QCoro::Task<void> killByName(QString name) override;

private:
    QCoro::Task<helper_protocol::Reply> call(helper_protocol::Request request);

    QString socketPath_;
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds replyTimeout_;
    qint64 nextId_ = 1;
};
