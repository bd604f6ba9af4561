#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "l10n/app_localizations.h"

// Produces the text table for a locale and decides which of the supported locales the window uses
// when the settings name one it has no table for.
class AppLocalizationsDelegate {
public:
    // The supported locales, in order of preference when none matches.
    static QStringList supportedLocales() { return {"en", "zh"}; }

    // True exactly when the language of `code` is "en" or "zh".
    static bool isSupported(const QString& code);

    // The supported locale the window shows for a requested code: the one of the same language, else
    // the first supported locale.
    static QString resolve(const QString& code);

    // The table of a supported code; tables are made at once and never reloaded.
    static std::unique_ptr<AppLocalizations> load(const QString& code) {
        return lookupAppLocalizations(code);
    }
    static bool shouldReload() { return false; }
};
