/*
 * Runs external programs asynchronously under a time limit and turns a failure to start, a timeout
 * and a crash into AppError, so that callers only ever see an exit code. run sends all three
 * standard streams to the null device, output keeps standard output for the caller, and anyNamed
 * and isRunning read exit code 0 as true.
 */
#include "tunnel/process_tools.h"

#include <QProcess>

#include "core/app_error.h"
#include "core/completion.h"

namespace {

// Waits on the process's own signals: QCoro's start() can miss an early "started" and then sits out its
// whole time limit.
QCoro::Task<int> finish(QProcess& process, const QString& program, const QStringList& args,
                        std::chrono::milliseconds limit) {
    Completion ended;
    QObject::connect(&process, &QProcess::finished, &ended, &Completion::finish);
    // Of the process errors, only FailedToStart ends the wait, because no finished signal follows
    // it; a crash still ends the wait through finished.
    QObject::connect(&process, &QProcess::errorOccurred, &ended, [&ended](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) ended.finish();
    });
    process.start(program, args);
    // On timeout the program is killed and given up to 1000 ms to end before the error is raised.
    if (!co_await ended.wait(limit)) {
        process.kill();
        process.waitForFinished(1000);
        throw AppError(program + " did not finish in time");
    }
    // A failed start is checked first, since the exit status and code mean nothing for a program
    // that never ran.
    if (process.error() == QProcess::FailedToStart) throw AppError(program + ": " + process.errorString());
    if (process.exitStatus() != QProcess::NormalExit) throw AppError(program + " crashed");
    co_return process.exitCode();
}

}  // namespace

QCoro::Task<int> ProcessTools::run(QString program, QStringList args, std::chrono::milliseconds limit) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    co_return co_await finish(process, program, args, limit);
}

QCoro::Task<ProcessTools::Finished> ProcessTools::output(QString program, QStringList args,
                                                         std::chrono::milliseconds limit) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    Finished finished;
    // Standard output is not redirected, so it stays buffered in the process object and is read
    // once the program has ended.
    finished.exitCode = co_await finish(process, program, args, limit);
    finished.output = QString::fromUtf8(process.readAllStandardOutput());
    co_return finished;
}

// Arguments are built before each co_await: GCC 12 cannot keep literal temporaries across a suspension.
QCoro::Task<bool> ProcessTools::anyNamed(QString name) {
    const QStringList args{QStringLiteral("-x"), name};
    const int code = co_await run(QStringLiteral("pgrep"), args);
    co_return code == 0;
}

QCoro::Task<bool> ProcessTools::isRunning(qint64 pid) {
    const QStringList args{QStringLiteral("-p"), QString::number(pid)};
    const int code = co_await run(QStringLiteral("ps"), args);
    co_return code == 0;
}
