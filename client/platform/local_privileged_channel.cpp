/*
 * Starts programs as the current user with posix_spawn, in a new session with standard input and
 * output on /dev/null. Each child is watched through a Linux pidfd, so it is reaped as soon as it
 * ends. launch builds the "run -c" arguments and calls launchProgram. killByName sends TERM
 * through pkill, polls with pgrep for the grace period, then sends KILL. reapers_ holds one
 * notifier per watched pid and is emptied as children exit or when the channel is destroyed.
 */
#include "platform/local_privileged_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoro/QCoroTimer>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/app_error.h"
#include "platform/process_tools.h"

// The process environment, which the child receives unchanged.
extern char** environ;

namespace {

// Owns the spawn attributes and file actions for the length of one launch.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    // Both objects are initialized here and destroyed in the destructor, so every exit from
    // launchProgram frees them.
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// posix_spawn returns an error number rather than setting errno, and this turns it into readable
// text.
QString errorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

LocalPrivilegedChannel::LocalPrivilegedChannel(std::chrono::milliseconds killGrace,
                                               std::chrono::milliseconds killCheckInterval, QObject* parent)
    : QObject(parent), killGrace_(killGrace), killCheckInterval_(killCheckInterval) {}

LocalPrivilegedChannel::~LocalPrivilegedChannel() {
    // Programs still running are left to run; only the watches end.
    for (auto& [pid, notifier] : reapers_) {
        // The descriptor number is read before the notifier is destroyed, and it is closed only
        // once no notifier watches it.
        const int pidFd = static_cast<int>(notifier->socket());
        notifier.reset();
        ::close(pidFd);
    }
}

QCoro::Task<qint64> LocalPrivilegedChannel::launch(QString executable, QString configPath, QString workDir) {
    // For example, a config path "/tmp/c.json" gives the child the arguments "run -c /tmp/c.json".
    QStringList arguments{QStringLiteral("run"), QStringLiteral("-c"), configPath};
    co_return co_await launchProgram(executable, arguments, workDir);
}

QCoro::Task<qint64> LocalPrivilegedChannel::launchProgram(QString path, QStringList args, QString workDir) {
    SpawnSetup setup;
    // The child starts with the default signal dispositions and an empty mask, whatever the client uses.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The full set resets every signal to its default, but only because POSIX_SPAWN_SETSIGDEF is
    // set below.
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    // POSIX_SPAWN_SETSID gives the child a session without a controlling terminal, so signals from
    // the client's terminal do not reach it.
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Descriptors 0, 1 and 2 are reopened on the null device inside the child only.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray dir = workDir.toLocal8Bit();
    // An empty workDir adds no chdir, so the child starts in the client's current directory.
    if (!workDir.isEmpty()) posix_spawn_file_actions_addchdir_np(&setup.actions, dir.constData());

    const QByteArray program = path.toLocal8Bit();
    // The program path serves as argv[0]. argBytes owns the bytes that argv points into, so it
    // must outlive the posix_spawn call.
    std::vector<QByteArray> argBytes{program};
    for (const QString& arg : args) argBytes.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : argBytes) argv.push_back(arg.data());
    // argv must end with a null pointer.
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int failed =
        posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (failed != 0) throw AppError("Cannot launch " + path + ": " + errorText(failed));
    // The watch is set up before the pid is returned, so even a child that exits at once gets
    // reaped.
    watchForExit(pid);
    co_return pid;
}

void LocalPrivilegedChannel::watchForExit(qint64 pid) {
    // pidfd_open is called as a raw Linux system call. The descriptor becomes readable when the
    // process ends.
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidFd < 0) return;  // already reaped by someone else
    auto notifier = std::make_unique<QSocketNotifier>(pidFd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this, pid, pidFd] {
        // The exit has already been signalled, so WNOHANG reaps without blocking. The exit status
        // is discarded.
        waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        // A notifier may not be deleted inside its own signal: disable it, let the event loop delete it.
        QSocketNotifier* done = reapers_.at(pid).release();
        reapers_.erase(pid);
        done->setEnabled(false);
        done->deleteLater();
        ::close(pidFd);
    });
    reapers_[pid] = std::move(notifier);
}

QCoro::Task<void> LocalPrivilegedChannel::killByName(QString name) {
    // Only the current user's processes, even when that user is root.
    const QString uid = QString::number(geteuid());
    const QStringList terminate{QStringLiteral("-TERM"), QStringLiteral("-x"), QStringLiteral("-u"), uid,
                                name};
    const QStringList look{QStringLiteral("-x"), QStringLiteral("-u"), uid, name};
    const QStringList kill{QStringLiteral("-KILL"), QStringLiteral("-x"), QStringLiteral("-u"), uid, name};
    const QString pkill = QStringLiteral("pkill"), pgrep = QStringLiteral("pgrep");

    // pkill's exit code is ignored, since no matching process is not an error here.
    co_await ProcessTools::run(pkill, terminate);
    // Clamped to at least 1 ms, so a zero interval cannot keep the loop from advancing.
    const auto interval = std::max(killCheckInterval_, std::chrono::milliseconds(1));
    // With a 3000 ms grace and a 100 ms interval, there are up to 30 checks. pgrep exits non-zero
    // once nothing matches, which ends the call early.
    for (auto waited = std::chrono::milliseconds(0); waited < killGrace_; waited += interval) {
        co_await QCoro::sleepFor(interval);
        if (co_await ProcessTools::run(pgrep, look) != 0) co_return;
    }
    // Reached only when matching processes remained at every check.
    co_await ProcessTools::run(pkill, kill);
}
