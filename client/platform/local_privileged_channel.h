#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <map>
#include <memory>

#include "platform/privileged_channel.h"

// The privileged channel as the current user, for development, tests and the demo. "launch" starts the
// given tunnel core in a session of its own with standard input and output on the null device, so it neither
// shares the client's terminal nor hangs on a full pipe, and it keeps running when the client quits, as a
// program launched by the root helper does. While the client runs it reaps the program as soon as it
// ends, so that no dead entry lingers for pgrep or ps to find.
class LocalPrivilegedChannel : public QObject, public PrivilegedChannel {
    Q_OBJECT
public:
    // `killGrace`: how long "kill_by_name" lets processes end after the termination signal before it
    // sends the kill signal; `killCheckInterval`: how often it looks meanwhile.
    explicit LocalPrivilegedChannel(
        std::chrono::milliseconds killGrace = std::chrono::seconds(3),
        std::chrono::milliseconds killCheckInterval = std::chrono::milliseconds(100),
        QObject* parent = nullptr);
    ~LocalPrivilegedChannel() override;

    [[nodiscard]] QCoro::Task<qint64> launch(QString executable, QString configPath,
                                             QString workDir) override;
    // Starts `path` with `args` in `workDir` (empty: the client's own).
    [[nodiscard]] QCoro::Task<qint64> launchProgram(QString path, QStringList args, QString workDir);
    [[nodiscard]] QCoro::Task<void> killByName(QString name) override;

private:
    void watchForExit(qint64 pid);

    std::chrono::milliseconds killGrace_;
    std::chrono::milliseconds killCheckInterval_;
    std::map<qint64, std::unique_ptr<QSocketNotifier>> reapers_;
};
