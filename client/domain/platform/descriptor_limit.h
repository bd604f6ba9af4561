#pragma once

// The latency probe opens one socket per node at the same moment; with hundreds of nodes the default
// soft limit on open descriptors (256 on macOS, 1,024 on Linux) is too small for that.

// Raises the soft limit on open file descriptors towards the hard limit, at most to 65,536 (enough for
// thousands of probes without handing every child process an enormous limit). Called once at
// start-up. Returns the soft limit in force afterwards (LONG_MAX when unlimited, 0 when unknown).
long raiseDescriptorLimit();

// Whether this process cannot open one more descriptor right now (EMFILE or ENFILE).
bool descriptorsExhausted();
