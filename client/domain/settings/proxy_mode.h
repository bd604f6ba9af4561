#pragma once

#include <QString>

// Routing mode of the tunnel, persisted by name.
enum class ProxyMode { smart, global };

// "smart" or "global": the persisted form and the controller's mode text.
inline QString proxyModeName(ProxyMode mode) {
    return mode == ProxyMode::global ? "global" : "smart";
}

// "ProxyMode.smart" / "ProxyMode.global", for diagnostics.
inline QString proxyModeDebugText(ProxyMode mode) {
    return "ProxyMode." + proxyModeName(mode);
}
