#pragma once

#include <sys/types.h>

#include <chrono>

#include "platform/state_directory.h"

// The record, in the state directory, of the tunnel core the helper runs: its process id and start time.
// A helper that ended without stopping its core (killed, crashed) finds the record at its next start or
// next stop and ends that very process (and its process group), so that no old core keeps the
// controller's port and makes every new launch fail.
namespace recorded_core {

void record(const StateDirectory& state, pid_t pid);
void forget(const StateDirectory& state);

// Ends the recorded process when it still runs: the termination signal to its group, `grace` to end,
// then the kill signal. Answers the process id it stopped, or -1. A process id reused by another process
// since is told apart by its start time and left alone.
pid_t stopLeftover(const StateDirectory& state, std::chrono::milliseconds grace);

}  // namespace recorded_core
