#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// When the process `pid` started (field 22 of /proc/<pid>/stat, clock ticks after boot): with the process
// id it names one process for good, since an id reused later comes with a later start time. None when
// no such process exists or it has ended and only waits to be reaped.
std::optional<std::string> processStartTime(pid_t pid);
