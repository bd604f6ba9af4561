#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>

#include "core/app_error.h"
#include "platform/preference_store.h"
#include "services/settings_service.h"
#include "task_runner.h"
#include "test_environment.h"

class SettingsServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initializeReadsStoredValues_data() {
        QTest::addColumn<QString>("storedLocale");  // null: key absent
        QTest::addColumn<QString>("storedMode");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<ProxyMode>("mode");
        QTest::newRow("empty store") << QString() << QString() << "zh" << ProxyMode::smart;
        QTest::newRow("english, global") << "en"
                                         << "global"
                                         << "en" << ProxyMode::global;
        QTest::newRow("stored smart") << "zh"
                                      << "smart"
                                      << "zh" << ProxyMode::smart;
        QTest::newRow("capitalised Global") << "en"
                                            << "Global"
                                            << "en" << ProxyMode::smart;
        QTest::newRow("other word") << "en"
                                    << "tun"
                                    << "en" << ProxyMode::smart;
        QTest::newRow("diagnostic form") << "en"
                                         << "ProxyMode.global"
                                         << "en" << ProxyMode::smart;
        QTest::newRow("empty locale kept") << "" << QString() << "" << ProxyMode::smart;
        QTest::newRow("untranslated locale kept") << "fr" << QString() << "fr" << ProxyMode::smart;
    }
    void initializeReadsStoredValues() {
        QFETCH(QString, storedLocale);
        QFETCH(QString, storedMode);
        QFETCH(QString, locale);
        QFETCH(ProxyMode, mode);
        TestEnvironment env;
        PreferenceStore store(env.file("prefs.ini"));
        if (!storedLocale.isNull()) store.setString("app_locale", storedLocale);
        if (!storedMode.isNull()) store.setString("app_routing_mode", storedMode);

        SettingsService settings(store);
        QSignalSpy notified(&settings, &Observable::changed);
        QCoro::waitFor(settings.initialize());
        QCOMPARE(settings.localeCode(), locale);
        QCOMPARE(settings.routingMode(), mode);
        QCOMPARE(notified.count(), 0);
    }

    // The product's own store (QSettings under XDG_CONFIG_HOME), written, then read by new objects as
    // after a restart.
    void settingsSurviveRestart() {
        TestEnvironment env;
        {
            PreferenceStore store;
            SettingsService settings(store);
            QCoro::waitFor(settings.initialize());
            QStringList seenByListener;
            connect(&settings, &Observable::changed, [&] {
                seenByListener << settings.property("localeCode").toString() + "/" +
                                      settings.property("routingMode").toString();
            });
            QCoro::waitFor(settings.setLocale("en"));
            QCoro::waitFor(settings.setRoutingMode(ProxyMode::global));
            QCOMPARE(seenByListener, QStringList({"en/smart", "en/global"}));
            QCOMPARE(store.getString("app_routing_mode"), QString("global"));
        }
        PreferenceStore store;
        SettingsService restarted(store);
        QCoro::waitFor(restarted.initialize());
        QCOMPARE(restarted.localeCode(), "en");
        QCOMPARE(restarted.routingMode(), ProxyMode::global);

        QCoro::waitFor(restarted.setRoutingMode(ProxyMode::smart));
        QCOMPARE(PreferenceStore().getString("app_routing_mode"), QString("smart"));
    }

    // A store that cannot be written (its folder is a plain file) leaves memory unchanged and quiet; once
    // it can be written again, the next change goes through as if nothing had happened.
    void failedWriteChangesNothing() {
        TestEnvironment env;
        QFile blocker(env.file("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferenceStore store(env.file("not-a-folder/prefs.ini"));
        SettingsService settings(store);
        QSignalSpy notified(&settings, &Observable::changed);

        QVERIFY_THROWS_EXCEPTION(AppError, runTask(settings.setLocale("en")));
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(settings.setRoutingMode(ProxyMode::global)));
        QCOMPARE(settings.localeCode(), "zh");
        QCOMPARE(settings.routingMode(), ProxyMode::smart);
        QCOMPARE(notified.count(), 0);

        QVERIFY(QFile::remove(env.file("not-a-folder")));
        runTask(settings.setRoutingMode(ProxyMode::global));
        QCOMPARE(settings.routingMode(), ProxyMode::global);
        QCOMPARE(notified.count(), 1);
        QCOMPARE(PreferenceStore(env.file("not-a-folder/prefs.ini")).getString("app_locale"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(SettingsServiceTest)
#include "test_settings_service.moc"
