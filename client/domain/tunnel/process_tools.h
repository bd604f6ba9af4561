#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>

// The process commands the client runs, each as a real program awaited on the event loop. Every
// operation raises AppError when the program cannot be run or does not end within its time limit.
class ProcessTools {
public:
    struct Finished {
        int exitCode = 0;
        QString output;  // standard output
    };

    // Runs `program` with `args`, output discarded, and answers its exit code.
    [[nodiscard]] static QCoro::Task<int> run(QString program, QStringList args,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Runs `program` with `args` and answers its exit code and standard output (standard error
    // discarded).
    [[nodiscard]] static QCoro::Task<Finished> output(
        QString program, QStringList args, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // pgrep -x NAME: whether a process with exactly that name runs (for tests and benchmarks, which look
    // at the whole machine).
    [[nodiscard]] static QCoro::Task<bool> anyNamed(QString name);
    // ps -p PID: whether that process exists.
    [[nodiscard]] static QCoro::Task<bool> isRunning(qint64 pid);
};
