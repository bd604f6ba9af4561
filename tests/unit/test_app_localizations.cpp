/*
 * Tests how the app picks and fills its text tables. lookupAppLocalizations chooses the English or
 * Chinese table by the language part of a code or QLocale and throws AppError for other languages.
 * The delegate maps unsupported or empty requests to English. Both tables are compared property by
 * property through the meta-object, two texts take arguments, and VpnClientAppState emits
 * localizationsChanged only when the shown language changes.
 */
#include <QMetaProperty>
#include <QSignalSpy>
#include <QtTest>

#include "core/app_error.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "shell/vpn_client_app_state.h"

class AppLocalizationsTest : public QObject {
    Q_OBJECT

private slots:
    void lookupDecidesByLanguageAlone_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("table");
        QTest::newRow("en") << "en"
                            << "en";
        QTest::newRow("zh") << "zh"
                            << "zh";
        QTest::newRow("zh with country") << "zh_CN"
                                         << "zh";
        QTest::newRow("zh with script") << "zh-Hant-TW"
                                        << "zh";
        QTest::newRow("en with country") << "en_GB"
                                         << "en";
    }
    void lookupDecidesByLanguageAlone() {
        QFETCH(QString, code);
        QFETCH(QString, table);
        // Each code is looked up both as a string and as a QLocale, and both must give the same
        // table.
        QCOMPARE(lookupAppLocalizations(code)->localeName(), table);
        QCOMPARE(lookupAppLocalizations(QLocale(code))->localeName(), table);
    }

    void lookupOfAnotherLanguageFailsNamingIt() {
        try {
            // Wrapping the code in QString selects the string overload rather than the QLocale
            // one.
            lookupAppLocalizations(QString("fr"));
            QFAIL("no error raised");
        } catch (const AppError& e) {
            QVERIFY(e.message().startsWith(
                "AppLocalizations.delegate failed to load unsupported locale \"fr\"."));
        }
    }

    void delegateResolvesUnsupportedCodesToEnglish_data() {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<bool>("supported");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zh") << "zh" << true << "zh";
        QTest::newRow("en") << "en" << true << "en";
        QTest::newRow("other") << "fr" << false << "en";
        QTest::newRow("empty") << "" << false << "en";
        // The check ignores case: "ZH" is supported and resolves to "zh".
        QTest::newRow("capitalised") << "ZH" << true << "zh";
    }
    void delegateResolvesUnsupportedCodesToEnglish() {
        QFETCH(QString, requested);
        QFETCH(bool, supported);
        QFETCH(QString, shown);
        QCOMPARE(AppLocalizationsDelegate::isSupported(requested), supported);
        QCOMPARE(AppLocalizationsDelegate::resolve(requested), shown);
    }

    // A missing or shared text would show a blank or the wrong language somewhere in the window.
    void everyEntryHasItsOwnTextInBothLanguages() {
        const auto en = lookupAppLocalizations(QString("en"));
        const auto zh = lookupAppLocalizations(QString("zh"));
        const QMetaObject* meta = en->metaObject();
        // These two entries may read the same in both languages; localeName is also exempt from
        // the must-differ check below.
        const QSet<QString> sameInBoth = {"appTitle", "noValue"};
        // Starting at propertyOffset skips QObject's own properties and covers only those declared
        // by the localization class.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QString enText = property.read(en.get()).toString();
            const QString zhText = property.read(zh.get()).toString();
            // An empty text in either table fails the test and names the property.
            QVERIFY2(!enText.isEmpty() && !zhText.isEmpty(), property.name());
            if (!sameInBoth.contains(property.name()) && QString(property.name()) != "localeName")
                QVERIFY2(enText != zhText, property.name());
        }
    }

    void parametrisedTexts() {
        const auto en = lookupAppLocalizations(QString("en"));
        const auto zh = lookupAppLocalizations(QString("zh"));
        // Zero still takes the plural "days".
        QCOMPARE(en->resetIn(0), "Reset in 0 days");
        QCOMPARE(zh->resetIn(12), "12 天后重置");
        // versionLine puts "v" before the given version number.
        QCOMPARE(en->versionLine("1.0.3"), "Version v1.0.3");
        QCOMPARE(zh->versionLine("1.0.3"), "版本 v1.0.3");
    }

    void shellSwapsTheTableOnlyWhenTheShownLanguageChanges() {
        VpnClientAppState shell;
        // A fresh shell shows Chinese.
        QCOMPARE(shell.localeCode(), "zh");
        QSignalSpy spy(&shell, &VpnClientAppState::localizationsChanged);
        // Requesting the language already shown emits nothing.
        shell.setRequestedLocale("zh");
        QCOMPARE(spy.count(), 0);
        shell.setRequestedLocale("en");
        QCOMPARE(spy.count(), 1);
        QCOMPARE(shell.localizations()->login(), "Login");
        shell.setRequestedLocale("de");  // shows English, as before
        // "de" resolves to English, which is already shown, so the count stays 1.
        QCOMPARE(spy.count(), 1);
        shell.setRequestedLocale("zh");
        QCOMPARE(spy.count(), 2);
        // isChinese and the login text both follow the swap back to the Chinese table.
        QVERIFY(shell.isChinese());
        QCOMPARE(shell.localizations()->login(), "登录");
    }
};

QTEST_GUILESS_MAIN(AppLocalizationsTest)
#include "test_app_localizations.moc"
