#pragma once

#include <string>

// The helper's system log: every line goes to syslog (daemon facility) and, when the helper runs in the
// foreground (standard error is a terminal, or HALVORN_LOG_STDERR=1), also to standard error, one
// whole line at a time so that lines of concurrent connections never interleave. Control characters (a
// client's text may hold line breaks or terminal escapes) are written as \xNN.
//
// The priority is the line's syslog level, so that an administrator can filter them (`journalctl -p
// warning -t Halvorn`): errors are what kept the helper from doing what it was asked, warnings what it
// refused or had to force, everything else is information.
enum class LogPriority { error, warning, info };
void systemLog(LogPriority priority, const std::string& line);
