#include "l10n/latency_text.h"

QString latencyText(std::optional<int> milliseconds, const QString& timeoutText) {
    return milliseconds ? QString::number(*milliseconds) + QStringLiteral("ms") : timeoutText;
}
