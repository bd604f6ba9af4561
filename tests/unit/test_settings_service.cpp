/*
 * Tests SettingsService on top of PreferenceStore. It covers reading stored values, the locale and
 * routing mode, the start-at-login and connect-on-start toggles together with an AutostartEntry,
 * the watch switches, and what happens when writes fail. Each test builds its own TestEnvironment
 * and files. Coroutine tasks run to completion through QCoro::waitFor or runTask. QSignalSpy
 * counts Observable::changed to show which steps notify listeners. A restart is imitated by
 * building a new service on the same store.
 */
#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QtTest>
#include <map>

#include "core/app_error.h"
#include "platform/autostart_entry.h"
#include "settings/preference_store.h"
#include "settings/settings_service.h"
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
        // With nothing stored, the locale is zh and the mode is smart.
        QTest::newRow("empty store") << QString() << QString() << "zh" << ProxyMode::smart;
        QTest::newRow("english, global") << "en"
                                         << "global"
                                         << "en" << ProxyMode::global;
        QTest::newRow("stored smart") << "zh"
                                      << "smart"
                                      << "zh" << ProxyMode::smart;
        // Only the exact lower-case word global selects the global mode. Any other text, including
        // other capitalisations and the enum's qualified form, reads as smart.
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
        // A null data value leaves the key absent, which differs from storing an empty string (see
        // the empty locale row).
        if (!storedLocale.isNull()) store.setString("app_locale", storedLocale);
        if (!storedMode.isNull()) store.setString("app_routing_mode", storedMode);

        SettingsService settings(store);
        QSignalSpy notified(&settings, &Observable::changed);
        QCoro::waitFor(settings.initialize());
        QCOMPARE(settings.localeCode(), locale);
        QCOMPARE(settings.routingMode(), mode);
        // initialize never emits changed, even when it loads stored values.
        QCOMPARE(notified.count(), 0);
    }

    // The product's own store (QSettings under XDG_CONFIG_HOME), written, then read by new objects as
    // after a restart.
    void settingsSurviveRestart() {
        TestEnvironment env;
        {
            // The default-constructed store uses the product's own location. The inner scope
            // destroys these objects before the restarted ones are built.
            PreferenceStore store;
            SettingsService settings(store);
            QCoro::waitFor(settings.initialize());
            QStringList seenByListener;
            // The listener reads through QObject properties, so localeCode and routingMode are
            // reachable by name. The mode reads back as its lower-case word.
            connect(&settings, &Observable::changed, [&] {
                seenByListener << settings.property("localeCode").toString() + "/" +
                                      settings.property("routingMode").toString();
            });
            QCoro::waitFor(settings.setLocale("en"));
            QCoro::waitFor(settings.setRoutingMode(ProxyMode::global));
            QCOMPARE(seenByListener, QStringList({"en/smart", "en/global"}));
            QCOMPARE(store.getString("app_routing_mode"), QString("global"));
        }
        // Fresh store and service objects on the same location stand in for a restart.
        PreferenceStore store;
        SettingsService restarted(store);
        QCoro::waitFor(restarted.initialize());
        QCOMPARE(restarted.localeCode(), "en");
        QCOMPARE(restarted.routingMode(), ProxyMode::global);

        QCoro::waitFor(restarted.setRoutingMode(ProxyMode::smart));
        // A separate store created afterwards already sees smart, so the setter's write is in
        // place by the time its task completes.
        QCOMPARE(PreferenceStore().getString("app_routing_mode"), QString("smart"));
    }

    // A store that cannot be written (its folder is a plain file) leaves memory unchanged and quiet; once
    // it can be written again, the next change goes through as if nothing had happened.
    void failedWriteChangesNothing() {
        TestEnvironment env;
        // A plain file where the store's folder should be, so the store cannot be written.
        QFile blocker(env.file("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferenceStore store(env.file("not-a-folder/prefs.ini"));
        SettingsService settings(store);
        QSignalSpy notified(&settings, &Observable::changed);

        // Both setters throw AppError when the store write fails.
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(settings.setLocale("en")));
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(settings.setRoutingMode(ProxyMode::global)));
        // initialize was never called, so these are the in-memory defaults, and the failed setters
        // left them unchanged.
        QCOMPARE(settings.localeCode(), "zh");
        QCOMPARE(settings.routingMode(), ProxyMode::smart);
        QCOMPARE(notified.count(), 0);

        // Once the blocking file is removed, the store's folder can be created and the next write
        // succeeds.
        QVERIFY(QFile::remove(env.file("not-a-folder")));
        runTask(settings.setRoutingMode(ProxyMode::global));
        QCOMPARE(settings.routingMode(), ProxyMode::global);
        QCOMPARE(notified.count(), 1);
        // The earlier failed locale change was not kept or retried, so app_locale is still absent
        // after recovery.
        QCOMPARE(PreferenceStore(env.file("not-a-folder/prefs.ini")).getString("app_locale"), std::nullopt);
    }

    // Start at login is the entry and the stored choice together: on writes both, off removes both, and
    // an entry the desktop removed meanwhile reads as off after a restart. Connect on start is stored.
    void startupTogglesSurviveRestart() {
        TestEnvironment env;
        // Takes the path of the entry file and the executable path the entry points to.
        const AutostartEntry entry(env.file("autostart/tunvexa.desktop"), "/usr/bin/tunvexa");
        PreferenceStore store(env.file("prefs.ini"));
        {
            SettingsService settings(store, entry);
            QCoro::waitFor(settings.initialize());
            QVERIFY(!settings.startAtLogin() && !settings.connectOnStart());
            QSignalSpy notified(&settings, &Observable::changed);
            runTask(settings.setStartAtLogin(true));
            runTask(settings.setConnectOnStart(true));
            // Each setter notifies exactly once.
            QCOMPARE(notified.count(), 2);
            QVERIFY(entry.isInstalled());
        }
        // A SettingsService is held through unique_ptr because, as a QObject, it can be neither
        // copied nor moved. Each call builds a fresh, initialised service on the same store and
        // entry.
        const auto restarted = [&] {
            auto settings = std::make_unique<SettingsService>(store, entry);
            QCoro::waitFor(settings->initialize());
            return settings;
        };
        QVERIFY(restarted()->startAtLogin());
        QVERIFY(restarted()->connectOnStart());

        entry.remove();  // the desktop's own settings took it away
        // The stored choice is still on, but with the entry gone, start at login reads as off.
        QVERIFY(!restarted()->startAtLogin());

        auto settings = restarted();
        // Turning on and then off leaves no entry file behind.
        runTask(settings->setStartAtLogin(true));
        runTask(settings->setStartAtLogin(false));
        runTask(settings->setConnectOnStart(false));
        QVERIFY(!QFile::exists(entry.entryPath()));
        QVERIFY(!restarted()->startAtLogin());
        QVERIFY(!restarted()->connectOnStart());
    }

    // The switches that watch the connection and the servers: their defaults when nothing is stored,
    // and each choice surviving a restart.
    void watchSwitchesHaveDefaultsAndSurviveRestart_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("byDefault");
        QTest::newRow("health checks") << "app_check_health" << true;
        QTest::newRow("protocol tests") << "app_test_through_protocol" << true;
        QTest::newRow("automatic switch") << "app_switch_server_automatically" << false;
    }
    void watchSwitchesHaveDefaultsAndSurviveRestart() {
        QFETCH(QString, key);
        QFETCH(bool, byDefault);
        using Getter = bool (SettingsService::*)() const;
        using Setter = QCoro::Task<void> (SettingsService::*)(bool);
        // Maps each key to its getter and setter member pointers, so one data-driven slot covers
        // all three switches.
        const std::map<QString, std::pair<Getter, Setter>> switches{
            {"app_check_health", {&SettingsService::checkHealth, &SettingsService::setCheckHealth}},
            {"app_test_through_protocol",
             {&SettingsService::testThroughProtocol, &SettingsService::setTestThroughProtocol}},
            {"app_switch_server_automatically",
             {&SettingsService::switchServerAutomatically, &SettingsService::setSwitchServerAutomatically}},
        };
        // std::map::at throws std::out_of_range for a key the data table names but the map lacks.
        const auto [get, set] = switches.at(key);
        TestEnvironment env;
        PreferenceStore store(env.file("prefs.ini"));
        const auto restarted = [&] {
            auto settings = std::make_unique<SettingsService>(store);
            QCoro::waitFor(settings->initialize());
            return settings;
        };
        auto settings = restarted();
        QCOMPARE(((*settings).*get)(), byDefault);
        QSignalSpy notified(settings.get(), &Observable::changed);
        runTask(((*settings).*set)(!byDefault));
        QCOMPARE(notified.count(), 1);
        QCOMPARE(((*restarted()).*get)(), !byDefault);
        // Each switch is stored as the integer 1 or 0 under its key.
        QCOMPARE(store.getInt(key), byDefault ? 0 : 1);
    }

    // When the choice cannot be stored, the entry is put back as it was, so a restart does not start the
    // client at login against what the switch shows; an entry that cannot be written is not stored.
    void aFailedStartAtLoginChangesNothing_data() {
        QTest::addColumn<bool>("entryBefore");
        QTest::newRow("turning on") << false;
        QTest::newRow("turning off") << true;
    }
    void aFailedStartAtLoginChangesNothing() {
        QFETCH(bool, entryBefore);
        TestEnvironment env;
        const AutostartEntry entry(env.file("autostart/tunvexa.desktop"), "/usr/bin/tunvexa");
        // In the turning-off row, the entry exists beforehand.
        if (entryBefore) entry.install();
        QFile blocker(env.file("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PreferenceStore store(env.file("not-a-folder/prefs.ini"));
        SettingsService settings(store, entry);
        QSignalSpy notified(&settings, &Observable::changed);

        QVERIFY_THROWS_EXCEPTION(AppError, runTask(settings.setStartAtLogin(!entryBefore)));
        QCOMPARE(entry.isInstalled(), entryBefore);
        // Reads false in both rows, including the one whose entry is installed; initialize is not
        // called here.
        QCOMPARE(settings.startAtLogin(), false);
        QCOMPARE(notified.count(), 0);

        // This entry path lies under the blocking file, so the entry cannot be written while the
        // store next to it can.
        const AutostartEntry unwritable(env.file("not-a-folder/autostart/tunvexa.desktop"),
                                        "/usr/bin/tunvexa");
        PreferenceStore good(env.file("prefs.ini"));
        SettingsService other(good, unwritable);
        QVERIFY_THROWS_EXCEPTION(AppError, runTask(other.setStartAtLogin(true)));
        // getInt returning std::nullopt means the key was never written after the entry failed.
        QCOMPARE(good.getInt("app_start_at_login"), std::nullopt);
        QVERIFY(!other.startAtLogin());
    }
};

QTEST_GUILESS_MAIN(SettingsServiceTest)
#include "test_settings_service.moc"
