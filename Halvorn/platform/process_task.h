#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One child process: started with posix_spawn as the leader of a process group of its own, with exactly
// the environment given, its standard input on the null device and its output and error in the output
// file given (the null device without one), and watched by one
// waiter thread of its own that records how it ended, ends whatever is left of its group, and then runs
// the termination handler. Signals go to the whole group and only while the child is known not to be
// reaped, so they can never reach another process that was given the same id.
class ProcessTask : public std::enable_shared_from_this<ProcessTask> {
public:
    enum class TerminationReason { exit = 1, uncaughtSignal = 2 };
    using TerminationHandler = std::function<void(ProcessTask& task)>;

    static std::shared_ptr<ProcessTask> create(std::string executablePath, std::vector<std::string> arguments,
                                               std::string currentDirectory,
                                               std::vector<std::string> environment,
                                               std::string outputPath = {});

    void setTerminationHandler(TerminationHandler handler) { terminationHandler_ = std::move(handler); }

    // Starts the child; on failure answers a description of why it could not be started.
    std::optional<std::string> launch();

    pid_t processIdentifier() const { return pid_; }
    bool isRunning() const;
    // The termination signal, and the kill signal (9) that cannot be ignored.
    void terminate();
    void forceKill();
    void waitUntilExit();
    // Answers whether the child ended within `limit`.
    bool waitUntilExit(std::chrono::milliseconds limit);

    // Valid once the child has ended: the exit code, or the number of the signal that ended it.
    int terminationStatus() const;
    TerminationReason terminationReason() const;

private:
    ProcessTask(std::string executablePath, std::vector<std::string> arguments, std::string currentDirectory,
                std::vector<std::string> environment, std::string outputPath)
        : path_(std::move(executablePath)),
          arguments_(std::move(arguments)),
          directory_(std::move(currentDirectory)),
          environment_(std::move(environment)),
          outputPath_(std::move(outputPath)) {}

    void sendSignal(int signal);
    void awaitTermination();

    const std::string path_;
    const std::vector<std::string> arguments_;
    const std::string directory_;
    const std::vector<std::string> environment_;
    const std::string outputPath_;
    TerminationHandler terminationHandler_;
    pid_t pid_ = -1;

    mutable std::mutex stateLock_;
    std::condition_variable exited_;
    bool launched_ = false;
    bool ended_ = false;
    int status_ = 0;
    TerminationReason reason_ = TerminationReason::exit;
};
