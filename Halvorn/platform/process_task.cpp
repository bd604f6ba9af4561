#include "platform/process_task.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

namespace {

// Owns the spawn attributes and file actions of one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};

    SpawnSetup(const std::string& directory, const std::string& output) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Appended to, so that the file can be emptied while the child writes without leaving a hole.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                         output.empty() ? "/dev/null" : output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

        // The child starts with every signal at its default and none blocked, whatever the thread
        // that launches it has set up for itself.
        posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        // A group of its own: a stop reaches everything the child started, and nothing of the helper's.
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

std::shared_ptr<ProcessTask> ProcessTask::create(std::string executablePath,
                                                 std::vector<std::string> arguments,
                                                 std::string currentDirectory,
                                                 std::vector<std::string> environment,
                                                 std::string outputPath) {
    return std::shared_ptr<ProcessTask>(new ProcessTask(std::move(executablePath), std::move(arguments),
                                                        std::move(currentDirectory), std::move(environment),
                                                        std::move(outputPath)));
}

std::optional<std::string> ProcessTask::launch() {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path_.c_str()));
    for (const auto& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment_) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    SpawnSetup setup(directory_, outputPath_);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, path_.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0) {
        return "The file \"" + path_ + "\" could not be started in \"" + directory_ +
               "\": " + std::system_category().message(error);
    }
    {
        std::lock_guard guard(stateLock_);
        pid_ = pid;
        launched_ = true;
    }
    try {
        std::thread([self = shared_from_this()] { self->awaitTermination(); }).detach();
    } catch (const std::system_error& e) {
        // Without its waiter nobody would ever reap the child or learn that it ended: undo the launch.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard guard(stateLock_);
        ended_ = true;
        return std::string("The tunnel core could not be watched: ") + e.what();
    }
    return std::nullopt;
}

void ProcessTask::awaitTermination() {
    siginfo_t info{};
    int result;
    // Learn that the child ended without reaping it yet: until it is reaped its id cannot be reused,
    // so a signal sent before `ended_` is set still reaches this child.
    while ((result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) != 0 &&
           errno == EINTR) {
    }
    {
        std::lock_guard guard(stateLock_);
        if (result != 0) {
            status_ = -1;
        } else {
            status_ = info.si_status;
            reason_ =
                info.si_code == CLD_EXITED ? TerminationReason::exit : TerminationReason::uncaughtSignal;
        }
        // Whatever the child left running in its group ends with it; the group's id cannot have been
        // handed on while the child is not reaped.
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
    }
    exited_.notify_all();
    if (terminationHandler_) terminationHandler_(*this);
}

bool ProcessTask::isRunning() const {
    std::lock_guard guard(stateLock_);
    return launched_ && !ended_;
}

void ProcessTask::terminate() {
    sendSignal(SIGTERM);
}

void ProcessTask::forceKill() {
    sendSignal(SIGKILL);
}

void ProcessTask::sendSignal(int signal) {
    std::lock_guard guard(stateLock_);
    if (launched_ && !ended_) ::kill(-pid_, signal);
}

void ProcessTask::waitUntilExit() {
    std::unique_lock lock(stateLock_);
    exited_.wait(lock, [this] { return !launched_ || ended_; });
}

bool ProcessTask::waitUntilExit(std::chrono::milliseconds limit) {
    std::unique_lock lock(stateLock_);
    return exited_.wait_for(lock, limit, [this] { return !launched_ || ended_; });
}

int ProcessTask::terminationStatus() const {
    std::lock_guard guard(stateLock_);
    return status_;
}

ProcessTask::TerminationReason ProcessTask::terminationReason() const {
    std::lock_guard guard(stateLock_);
    return reason_;
}
