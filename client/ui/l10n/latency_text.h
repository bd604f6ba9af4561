#pragma once

#include <QString>
#include <optional>

// A probe's figure as the tray menu and the server sheet write it: "42ms", or `timeoutText` (the
// localized "Timeout") when the server did not answer in time.
QString latencyText(std::optional<int> milliseconds, const QString& timeoutText);
