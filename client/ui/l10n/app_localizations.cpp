/*
 * Maps a locale or a code to its text table by cutting it down to its lowercased language part.
 * Only "en" and "zh" have tables, and any other language throws AppError. The QLocale overload
 * forwards the locale's name, such as "zh_CN".
 */
#include "l10n/app_localizations.h"

#include "core/app_error.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_zh.h"

QString localeLanguage(const QString& code) {
    // The code is cut at '_' first and then at '-', so "zh-Hans_CN" gives "zh-Hans" and then "zh".
    return code.section('_', 0, 0).section('-', 0, 0).toLower();
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QString& languageCode) {
    const QString language = localeLanguage(languageCode);
    if (language == "en") return std::make_unique<AppLocalizationsEn>();
    if (language == "zh") return std::make_unique<AppLocalizationsZh>();
    throw AppError("AppLocalizations.delegate failed to load unsupported locale \"" + languageCode +
                   "\". Please report this problem to the Tunvexa developers, saying which language "
                   "the application was asked to show.");
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale) {
    return lookupAppLocalizations(locale.name());
}
