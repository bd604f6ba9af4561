/*
 * Builds the localized health word and appends the measured delay to it when there is one.
 */
#include "l10n/health_text.h"

#include "l10n/app_localizations.h"

QString healthText(const AppLocalizations& texts, const HealthCheck& check) {
    QString word;
    switch (check.verdict) {
        case HealthCheck::Verdict::stable:
            word = texts.healthStable();
            break;
        case HealthCheck::Verdict::slow:
            word = texts.healthSlow();
            break;
        // Both failure verdicts return at once, so a delay is never shown beside "not responding".
        case HealthCheck::Verdict::serverFailing:
        case HealthCheck::Verdict::coreSilent:
            return texts.healthNotResponding();
    }
    // Without a measured delay only the word is shown; with one, the result is for example "稳定 ·
    // 84 ms".
    if (!check.delayMs) return word;
    return word + QStringLiteral(" · ") + QString::number(*check.delayMs) + QStringLiteral(" ms");
}
