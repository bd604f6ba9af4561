#pragma once

class VpnClientAppState;

// Makes start-up's long-lived objects visible to every QML engine of the process as singletons of the
// module Tunvexa: the shell's state as `Shell`. Objects stay owned by C++. Call before the first
// engine loads a file of the module.
void publishShell(VpnClientAppState* shell);
