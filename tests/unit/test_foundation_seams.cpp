/*
 * Tests the deliverable settings override file and the preference store. write puts JSON text into
 * a temporary settings.json. readDeliverableSettingsFile must merge its keys over the compiled
 * values, and DeliverableSettings::load must throw an AppError naming the problem when the file
 * named by an environment variable is unusable or missing. The preference store must live under
 * the test's config home, be readable and writable by its owner alone, and keep values across
 * instances.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_error.h"
#include "core/deliverable_settings.h"
#include "deliverable_settings_file.h"
#include "settings/preference_store.h"
#include "test_environment.h"

class FoundationSeamsTest : public QObject {
    Q_OBJECT

    static QString write(const QTemporaryDir& dir, const QByteArray& text) {
        const QString path = dir.filePath("settings.json");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
        return path;
    }

private slots:
    // Keys absent from the file, such as authcodeKey, keep their compiled values.
    void overrideFileReplacesOnlyItsKeys() {
        QTemporaryDir dir;
        const auto path = write(dir,
                                "{\"defaultApiOrigin\": \"http://127.0.0.1:8080\", \"endpointListUrls\": "
                                "[\"http://127.0.0.1:1/a/logo.png\", \"http://127.0.0.1:1/b/logo.png\"]}");
        const auto values = readDeliverableSettingsFile(path.toStdString());
        QCOMPARE(values.defaultApiOrigin, "http://127.0.0.1:8080");
        QCOMPARE(values.endpointListUrls.at(1), "http://127.0.0.1:1/b/logo.png");
        QCOMPARE(values.authcodeKey, compiledDeliverableSettings().authcodeKey);
        QCOMPARE(values.authcodeKey.size(), 31u);
        QCOMPARE(values.pairDecodeKey.size(), 31u);
        QCOMPARE(values.endpointListKey.size(), 32u);
    }

    void unusableOverrideFileNamesTheProblem_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("mentioned");
        // Each message must contain the offending key, or a phrase for a file that is not JSON or
        // not an object. A misspelled key is rejected as unknown, and a list of one URL is
        // refused.
        QTest::newRow("wrong type") << QByteArray(R"({"maskDomain": 5})") << "maskDomain";
        QTest::newRow("one url") << QByteArray(R"({"endpointListUrls": ["x"]})") << "endpointListUrls";
        QTest::newRow("unknown key") << QByteArray(R"({"maskDomian": "x"})") << "maskDomian";
        QTest::newRow("bad backend") << QByteArray(R"({"privilegedBackend": "root"})") << "privilegedBackend";
        QTest::newRow("delay test page over http")
            << QByteArray("{\"delayTestUrl\": \"http://delay.tunvexa.example/generate_204\"}")
            << "delayTestUrl";
        QTest::newRow("not json") << QByteArray("{") << "not valid JSON";
        QTest::newRow("not object") << QByteArray("[]") << "JSON object";
    }
    void unusableOverrideFileNamesTheProblem() {
        QFETCH(QByteArray, text);
        QFETCH(QString, mentioned);
        QTemporaryDir dir;
        // load reads the file named by this variable, and the variable is unset afterwards so
        // later cases run without an override.
        qputenv("TUNVEXA_SETTINGS_FILE", write(dir, text).toUtf8());
        try {
            DeliverableSettings::load();
            QFAIL("no error raised");
        } catch (const AppError& e) {
            QVERIFY2(e.message().contains(mentioned), qPrintable(e.message()));
        }
        qunsetenv("TUNVEXA_SETTINGS_FILE");
    }

    void missingOverrideFileIsAnError() {
        // A path that does not exist is an error, not a fall back to compiled values.
        qputenv("TUNVEXA_SETTINGS_FILE", "/nonexistent/settings.json");
        QVERIFY_THROWS_EXCEPTION(AppError, DeliverableSettings::load());
        qunsetenv("TUNVEXA_SETTINGS_FILE");
    }

    void preferenceStoreFollowsXdgConfigHomeAndSurvivesReopen() {
        TestEnvironment env;
        {
            // The inner scope destroys this store before reopening, so its values must already be
            // in the file.
            PreferenceStore store;
            QVERIFY(store.fileName().startsWith(env.configHome()));
            store.setString("app_locale", "en");
            QCOMPARE(QFile::permissions(store.fileName()), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ReadUser |
                                                               QFileDevice::WriteUser);
            // 1700000000123 does not fit in 32 bits, so getInt must keep a 64-bit value.
            store.setInt("api_base_url_ts", 1700000000123);
        }
        PreferenceStore reopened;
        QCOMPARE(reopened.getString("app_locale"), QString("en"));
        QCOMPARE(reopened.getInt("api_base_url_ts"), 1700000000123);
        reopened.remove("app_locale");
        // A removed key and a key never set both read as an empty optional.
        QCOMPARE(PreferenceStore().getString("app_locale"), std::nullopt);
        QCOMPARE(PreferenceStore().getInt("missing"), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(FoundationSeamsTest)
#include "test_foundation_seams.moc"
