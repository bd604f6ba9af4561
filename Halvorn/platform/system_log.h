#pragma once

#include <string>

// The helper's system log: every line goes to syslog (daemon facility) and, when the helper runs in the
// foreground (standard error is a terminal, or HALVORN_LOG_STDERR=1), also to standard error, one
// whole line at a time so that lines of concurrent connections never interleave. Control characters (a
// client's text may hold line breaks or terminal escapes) are written as \xNN.
void systemLog(const std::string& line);
