#pragma once

#include <QString>
#include <functional>

// Debug lines of the client, each with its component prefix ("[Auth] ", "[VPN] ", ...), written to
// standard error. They never carry a password, a sealed credential or a key.
void consoleLine(const QString& line);

// Tests observe what the client prints by installing a sink; the line still reaches standard error.
// Returns the previous sink.
using ConsoleSink = std::function<void(const QString&)>;
ConsoleSink setConsoleSink(ConsoleSink sink);
