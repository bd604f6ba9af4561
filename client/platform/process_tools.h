#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>

// The process commands the client runs, each as a real program awaited on the event loop. Every
// operation raises AppError when the program cannot be run or does not end within its time limit.
class ProcessTools {
public:
    // Runs `program` with `args`, output discarded, and answers its exit code.
    [[nodiscard]] static QCoro::Task<int> run(QString program, QStringList args,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10));

    // pgrep -x NAME: whether a process with exactly that name runs.
    [[nodiscard]] static QCoro::Task<bool> anyNamed(QString name);
    // ps -p PID: whether that process exists.
    [[nodiscard]] static QCoro::Task<bool> isRunning(qint64 pid);
    // pkill -f PATTERN: signals every process of the current user whose command line contains it.
    [[nodiscard]] static QCoro::Task<void> killMatching(QString pattern);
};
