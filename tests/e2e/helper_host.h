#pragma once

#include <QString>

// Runs the real helper the way the helper's own tests start it (HalvornProcess), with the real tunnel
// core copied into its root-owned slot and the run's rule sets beside it, and signs this program for
// the helper's team so that the client side of the same executable is let in. Tells the socket, the
// state directory and the core's slot as one JSON line, then serves until standard input closes;
// answers the exit code.
int hostHelper(const QString& core, const QString& ruleSetDirectory);
