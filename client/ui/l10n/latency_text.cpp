/*
 * Formats probe latency and protocol verdicts as the short texts shown beside each server.
 */
#include "l10n/latency_text.h"

QString latencyText(std::optional<int> milliseconds, const QString& timeoutText) {
    // Unlike the health text, no space goes before "ms", so 42 reads "42ms".
    return milliseconds ? QString::number(*milliseconds) + QStringLiteral("ms") : timeoutText;
}

QString protocolVerdictText(std::optional<ProtocolVerdict> verdict, const AppLocalizations& texts) {
    if (!verdict) return {};
    switch (*verdict) {
        case ProtocolVerdict::passed:
            return texts.protocolPassed();
        case ProtocolVerdict::failed:
            return texts.protocolFailed();
        case ProtocolVerdict::timedOut:
            return texts.protocolTimedOut();
    }
    // Reached only for a value outside the enumerators, which then reads as empty, like no verdict
    // at all.
    return {};
}
