#pragma once

#include <QString>
#include <optional>

#include "l10n/app_localizations.h"
#include "nodes/protocol_verdict.h"

// A probe's figure as the tray menu and the server sheet write it: "42ms", or `timeoutText` (the
// localized "Timeout") when the server did not answer in time.
QString latencyText(std::optional<int> milliseconds, const QString& timeoutText);

// A server's protocol verdict as the tray menu and the server sheet write it beside the figure ("Protocol
// OK", "Protocol failed", "Protocol timed out" in the language of `texts`); empty without a verdict.
QString protocolVerdictText(std::optional<ProtocolVerdict> verdict, const AppLocalizations& texts);
