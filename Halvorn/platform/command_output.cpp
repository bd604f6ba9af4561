/*
 * Runs a program with stdin and stderr on /dev/null, stdout on a pipe and only a fixed PATH, and
 * collects its output until the program closes it or the limit passes. A timed-out child is
 * killed, every spawned child is reaped, and only a normal exit gives a result.
 */
#include "platform/command_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Output beyond this is read and dropped: the answers wanted here are a few lines.
constexpr std::size_t outputLimit = 256 * 1024;

}  // namespace

std::optional<CommandOutput> runCommand(const std::string& path, const std::vector<std::string>& arguments,
                                        std::chrono::milliseconds limit) {
    int pipeEnds[2];
    // Both ends close on exec, so the only pipe end the child keeps is the stdout copy that dup2
    // makes.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char pathSetting[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {pathSetting, nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (failed != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }

    CommandOutput result;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that timed out loops back, so the deadline check above sets timedOut.
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // The limit is checked before appending, so output can pass it by one read: at 262,143
        // bytes, a 4096-byte read leaves 266,239.
        if (result.output.size() < outputLimit) result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status)) return std::nullopt;
    result.exitCode = WEXITSTATUS(status);
    return result;
}
