/*
 * Runs external commands with all three standard streams on the null device, awaiting start and
 * finish on the event loop. pgrep, ps and pkill are thin wrappers that read meaning into the exit
 * code.
 */
#include "platform/process_tools.h"

#include <QCoro/QCoroProcess>
#include <QProcess>

#include "core/app_error.h"

QCoro::Task<int> ProcessTools::run(QString program, QStringList args, std::chrono::milliseconds limit) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    // A failed start, for example a program missing from PATH, raises with Qt's error text.
    if (!co_await qCoro(process).start(program, args)) throw AppError(program + ": " + process.errorString());
    if (!co_await qCoro(process).waitForFinished(limit)) {
        // On timeout the process is killed and given up to 1 s more, so QProcess is not destroyed
        // while the child still runs.
        process.kill();
        co_await qCoro(process).waitForFinished(std::chrono::seconds(1));
        throw AppError(program + " did not finish in time");
    }
    // A child ended by a signal raises, instead of answering a meaningless exit code.
    if (process.exitStatus() != QProcess::NormalExit) throw AppError(program + " crashed");
    co_return process.exitCode();
}

// Arguments are built before each co_await: GCC 12 cannot keep literal temporaries across a suspension.
QCoro::Task<bool> ProcessTools::anyNamed(QString name) {
    const QStringList args{QStringLiteral("-x"), name};
    const int code = co_await run(QStringLiteral("pgrep"), args);
    // pgrep exits 0 when at least one process matches and 1 when none does.
    co_return code == 0;
}

QCoro::Task<bool> ProcessTools::isRunning(qint64 pid) {
    const QStringList args{QStringLiteral("-p"), QString::number(pid)};
    const int code = co_await run(QStringLiteral("ps"), args);
    // ps -p exits 0 only when the pid exists.
    co_return code == 0;
}

QCoro::Task<void> ProcessTools::killMatching(QString pattern) {
    const QStringList args{QStringLiteral("-f"), pattern};
    // The exit code is discarded, so finding no match is not an error.
    co_await run(QStringLiteral("pkill"), args);
}
