/*
 * Both methods judge a code by its language part alone, and resolve falls back to "en", so "fr_FR"
 * gives "en".
 */
#include "l10n/app_localizations_delegate.h"

bool AppLocalizationsDelegate::isSupported(const QString& code) {
    return supportedLocales().contains(localeLanguage(code));
}

QString AppLocalizationsDelegate::resolve(const QString& code) {
    if (isSupported(code)) return localeLanguage(code);
    return supportedLocales().first();
}
