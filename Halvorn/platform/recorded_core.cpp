/*
 * Keeps a record file with the tunnel core's process id and start time, and uses it to stop a core
 * that an earlier helper left running. record writes "pid start" on one line, stopLeftover reads
 * that pair back, and a process counts as the recorded one only while both still match. Whenever
 * stopLeftover finds a record file, the record is forgotten, whether it was unreadable, stale or a
 * live core that was stopped.
 */
#include "platform/recorded_core.h"

#include <signal.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process_start_time.h"

namespace {

constexpr const char* recordName = "sing-box.pid";

// An ended, reaped or reused id answers false: its start time is none or a different one.
bool stillThere(pid_t pid, const std::string& started) {
    return processStartTime(pid) == started;
}

// Polls every 20 ms; answers false when the deadline passes with the process still there.
bool waitUntilGone(pid_t pid, const std::string& started, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stillThere(pid, started)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

namespace recorded_core {

void record(const StateDirectory& state, pid_t pid) {
    const auto started = processStartTime(pid);
    // Without a start time the record could later name another process, so none is written.
    if (!started) return;
    state.writeFile(recordName, std::to_string(pid) + " " + *started + "\n");
}

void forget(const StateDirectory& state) {
    state.removeFile(recordName);
}

pid_t stopLeftover(const StateDirectory& state, std::chrono::milliseconds grace) {
    const auto text = state.readFile(recordName, 256);
    if (!text) return -1;
    std::istringstream fields(*text);
    long pid = 0;
    std::string started;
    // Ids 0 and 1 and negative ones are refused: kill(0) would signal the helper's own group, and
    // kill(-1) every process.
    if (!(fields >> pid >> started) || pid <= 1 || !stillThere(static_cast<pid_t>(pid), started)) {
        forget(state);
        return -1;
    }
    const auto id = static_cast<pid_t>(pid);
    // The core leads a process group of its own, so whatever it started ends with it.
    ::kill(-id, SIGTERM);
    if (!waitUntilGone(id, started, grace)) {
        ::kill(-id, SIGKILL);
        // The outcome is not checked: the record is forgotten even if the core outlives these 2
        // seconds.
        waitUntilGone(id, started, std::chrono::seconds(2));
    }
    forget(state);
    return id;
}

}  // namespace recorded_core
