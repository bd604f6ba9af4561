/*
 * Integration tests for ApiResolver, run against a separate account-server process. Each case
 * gives the server a scenario with two endpoint lists and per-origin health answers, then runs
 * resolve() or fetchAndDecrypt() to completion with runTask. It then checks the returned origin,
 * the paths the server recorded, the cached URL and timestamp in a fresh preference file, and the
 * exact console lines. initTestCase points the deliverable settings at the server's two list paths
 * and cleanupTestCase puts the originals back, so every case relies on that setup. A ManualClock
 * pins "now" wherever the age of the cache matters.
 */
#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

#include "account/api_resolver.h"
#include "account_server_process.h"
#include "console_capture.h"
#include "core/clock.h"
#include "core/deliverable_settings.h"
#include "settings/preference_store.h"
#include "task_runner.h"
#include "test_environment.h"

using json = nlohmann::json;

namespace {

// The fixed current time in ms for ManualClock. Stored timestamps are written as kNow minus an
// age, so the age the resolver sees never depends on the wall clock.
constexpr qint64 kNow = 1700000000000;
constexpr qint64 kHour = 3'600'000;

// The probe binds port 0, so the system picks a free loopback port. The probe closes when it goes
// out of scope, which leaves that port with no listener and makes any connection to it fail.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Wraps a URL array as the scenario's "document" entry. The tests expect an entry "{origin}/x" to
// come back from resolve as server_.origin("/x").
json list(const json& urls) {
    return {{"document", {{"urls", urls}}}};
}

}  // namespace

class ApiResolverTest : public QObject {
    Q_OBJECT

    AccountServerProcess server_;
    // Settings as they were before initTestCase changed them. They are restored in cleanupTestCase
    // and also serve as the expected default origin when every source fails.
    DeliverableSettings original_;

    // The two endpoint-list URLs in the order initTestCase installs them, so listA is always tried
    // before listB.
    QString listA() const { return server_.origin("/a/logo.png"); }
    QString listB() const { return server_.origin("/b/logo.png"); }

    // Both endpoint lists on the test server; `a` and `b` describe them, and "origins" the health answers.
    void serve(const json& a, const json& b, const json& origins = json::object()) {
        // Replaces the whole scenario, so nothing set by an earlier case survives. Clearing the
        // request log means requestedPaths sees only this case's traffic.
        server_.setScenario({{"lists", {{"/a/logo.png", a}, {"/b/logo.png", b}}}, {"origins", origins}});
        server_.clearRequests();
    }

    // Paths of every request recorded since the last clear, in the order the server received them.
    QStringList requestedPaths() const {
        QStringList paths;
        for (const auto& request : server_.requests())
            paths << QString::fromStdString(request["path"].get<std::string>());
        return paths;
    }

private slots:
    void initTestCase() {
        original_ = DeliverableSettings::current();
        // If the server cannot start, the whole test case stops and the server's own error text is
        // shown.
        QVERIFY2(server_.start(json::object()), qPrintable(server_.errorString()));
        DeliverableSettings settings = original_;
        settings.endpointListUrls = {listA(), listB()};
        DeliverableSettings::replace(settings);
    }
    void cleanupTestCase() { DeliverableSettings::replace(original_); }

    // Both ages are at most 24 hours, so the exact boundary still counts as fresh. The expired
    // case uses 24 hours plus 1 ms.
    void cacheWithinADayIsUsedWithoutDownload_data() {
        QTest::addColumn<qint64>("age");
        QTest::newRow("23 hours") << 23 * kHour;
        QTest::newRow("exactly 24 hours") << 24 * kHour;
    }
    void cacheWithinADayIsUsedWithoutDownload() {
        QFETCH(qint64, age);
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        prefs.setString("api_base_url", server_.origin("/cached"));
        // With the clock at kNow the resolver sees exactly this age. For example 23 hours is 82
        // 800 000 ms, which is logged as 82800s through age / 1000.
        prefs.setInt("api_base_url_ts", kNow - age);
        serve(list({"{origin}/listed"}), list({"{origin}/listed"}));
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(kNow));
        ConsoleCapture console;

        QCOMPARE(runTask(ApiResolver(prefs, clock).resolve()), server_.origin("/cached"));
        // Only the health check of the cached origin is sent; neither list is downloaded.
        QCOMPARE(requestedPaths(), QStringList{"/cached/api.php"});
        // Reusing a fresh cache leaves its original timestamp untouched.
        QCOMPARE(prefs.getInt("api_base_url_ts"), kNow - age);
        QCOMPARE(console.lines(), QStringList({"[ApiResolver] Starting resolve...",
                                               QString("[ApiResolver] Found cached URL: %1 (age: %2s)")
                                                   .arg(server_.origin("/cached"))
                                                   .arg(age / 1000),
                                               "[ApiResolver] Cached URL passed health check"}));
    }

    void expiredCacheIsRefreshedThenReusedWhenListsFail() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        prefs.setString("api_base_url", server_.origin("/cached"));
        // One ms past 24 hours, so the cache counts as expired and the lists are tried first.
        prefs.setInt("api_base_url_ts", kNow - 24 * kHour - 1);
        // Both lists fail, one with 500 and one with 404, which forces the fallback that rechecks
        // the expired cached origin.
        serve({{"reply", 500}}, {{"reply", 404}});
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(kNow));
        ConsoleCapture console;

        QCOMPARE(runTask(ApiResolver(prefs, clock).resolve()), server_.origin("/cached"));
        // The order matters: list A, then list B, then the health check of the expired cache.
        QCOMPARE(requestedPaths(), QStringList({"/a/logo.png", "/b/logo.png", "/cached/api.php"}));
        // An expired cache that is reused after the lists fail does not get a new timestamp, so
        // the next resolve tries the lists again.
        QCOMPARE(prefs.getInt("api_base_url_ts"), kNow - 24 * kHour - 1);
        QCOMPARE(console.lines(),
                 QStringList(
                     {"[ApiResolver] Starting resolve...", "[ApiResolver] Cache expired, refreshing from OSS",
                      "[ApiResolver] Trying OSS: " + listA(),
                      "[ApiResolver] OSS " + listA() + " failed: HTTP 500 from " + listA(),
                      "[ApiResolver] Trying OSS: " + listB(),
                      "[ApiResolver] OSS " + listB() + " failed: HTTP 404 from " + listB(),
                      "[ApiResolver] OSS failed, retrying expired cache: " + server_.origin("/cached"),
                      "[ApiResolver] Expired cache still healthy, reusing"}));
    }

    void choiceFromAListIsCachedWithItsTime() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        prefs.setString("api_base_url", server_.origin("/cached"));
        prefs.setInt("api_base_url_ts", kNow - 25 * kHour);
        // List A offers an origin whose health check answers 500, followed by a healthy one. List
        // B has a third origin that should never be reached.
        serve(list({"{origin}/down", "{origin}/listed"}), list({"{origin}/other"}),
              {{"/down", {{"health_status", 500}}}});
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(kNow));
        ConsoleCapture console;

        QCOMPARE(runTask(ApiResolver(prefs, clock).resolve()), server_.origin("/listed"));
        QCOMPARE(prefs.getString("api_base_url"), server_.origin("/listed"));
        // A choice taken from a list is stored with the clock's time, here kNow.
        QCOMPARE(prefs.getInt("api_base_url_ts"), kNow);
        QVERIFY(console.contains("[ApiResolver] Config version: 1"));
        // Every URL in list A is health-checked, including the failing one.
        QVERIFY(console.contains("[ApiResolver] Health checking 2 URLs..."));
        QCOMPARE(console.startingWith("[ApiResolver] " + server_.origin("/listed") + " responded in ").size(),
                 1);
        QVERIFY(console.contains("[ApiResolver] Best URL from OSS: " + server_.origin("/listed")));
        // List A already gave a healthy origin, so list B is never fetched.
        QVERIFY(!requestedPaths().contains("/b/logo.png"));
    }

    // The failure column works like this: text containing %1 is the exact failure line expected,
    // with list A's URL filled in; "" means exactly one failure line with any text; "-" means no
    // failure line, because the list was read but gave nothing usable. In every row the resolver
    // still moves on to list B.
    void unusableFirstListFallsThroughToTheSecond_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QString>("failure");
        auto row = [](const char* name, const json& first, const QString& failure) {
            QTest::newRow(name) << QByteArray::fromStdString(first.dump()) << failure;
        };
        row("40 bytes", {{"reply", "short"}}, "Encrypted data too short from %1");
        row("wrong tag", {{"reply", "wrong_tag"}}, "");
        row("not base64", {{"reply", "garbage"}}, "");
        row("empty body", {{"reply", "empty"}}, "Empty response from %1");
        row("not json", {{"text", "nope"}}, "");
        row("version not a number", {{"document", {{"v", "1"}, {"urls", {"{origin}/first"}}}}}, "");
        row("urls not a list", {{"document", {{"urls", "{origin}/first"}}}}, "");
        row("url not a text", {{"document", {{"urls", {1}}}}}, "");
        row("no urls", {{"document", {{"v", 1}, {"origins", {"{origin}/first"}}}}}, "-");
        row("not an object", {{"document", {"{origin}/first"}}}, "-");
        // Padded: a container of fewer than 56 bytes is refused before it is read.
        row("empty urls", {{"document", {{"urls", json::array()}, {"note", "long enough to be read"}}}}, "-");
        // The only origin in this list has its health check answer 404 in the test body.
        row("nothing healthy", list({"{origin}/down"}), "-");
    }
    void unusableFirstListFallsThroughToTheSecond() {
        QFETCH(QByteArray, first);
        QFETCH(QString, failure);
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        // List B always offers a healthy /second, so every row is expected to end there.
        serve(json::parse(first.toStdString()), list({"{origin}/second"}),
              {{"/down", {{"health_status", 404}}}});
        ConsoleCapture console;

        // The fresh preference file holds no cached URL, so resolve starts with the lists.
        QCOMPARE(runTask(ApiResolver(prefs).resolve()), server_.origin("/second"));
        const QStringList failed = console.startingWith("[ApiResolver] OSS " + listA() + " failed: ");
        if (failure == "-") {
            QVERIFY2(failed.isEmpty(), qPrintable(failed.join('\n')));
        } else {
            QCOMPARE(failed.size(), 1);
            if (!failure.isEmpty())
                QCOMPARE(failed[0], "[ApiResolver] OSS " + listA() + " failed: " + failure.arg(listA()));
        }
    }

    void laterVersionIsReadAsTheFirst() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        // The document says version 2 and carries an extra field. The resolver logs that the
        // version is unknown, reads it in the v1 format, and accepts its first URL.
        serve({{"document", {{"v", 2}, {"urls", {"{origin}/first"}}, {"extra", true}}}},
              list({"{origin}/second"}));
        ConsoleCapture console;

        QCOMPARE(runTask(ApiResolver(prefs).resolve()), server_.origin("/first"));
        QVERIFY(console.contains("[ApiResolver] Config version: 2"));
        QVERIFY(console.contains("[ApiResolver] Unknown config version 2, trying v1 format"));
    }

    void fastestHealthyOriginWinsAfterTheSlowestAnswered() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        const QString closed = QString("http://127.0.0.1:%1").arg(closedPort());
        // Five candidates: only /slow (800 ms) and /fast (300 ms) answer healthy. /missing gives
        // 404, /broken gives 500, and the closed port refuses the connection. List B is an empty
        // object.
        serve(list({"{origin}/slow", "{origin}/missing", "{origin}/broken", closed.toStdString(),
                    "{origin}/fast"}),
              json::object(),
              {{"/slow", {{"health_delay_ms", 800}}},
               {"/fast", {{"health_delay_ms", 300}}},
               {"/missing", {{"health_status", 404}}},
               {"/broken", {{"health_status", 500}}}});
        ConsoleCapture console;
        QElapsedTimer waited;
        waited.start();

        QCOMPARE(runTask(ApiResolver(prefs).resolve()), server_.origin("/fast"));
        // At least 800 ms must pass, which shows resolve waits for the slowest health answer and
        // does not return as soon as /fast replies.
        QVERIFY(waited.elapsed() >= 800);
        QVERIFY(console.contains("[ApiResolver] Health checking 5 URLs..."));
        // Lines starting "[ApiResolver] http" are the per-origin "responded in" lines, one for
        // each of the two healthy origins.
        QCOMPARE(console.startingWith("[ApiResolver] http").size(), 2);
    }

    void withoutNetworkTheDefaultOriginIsAnswered_data() {
        QTest::addColumn<bool>("cached");
        QTest::newRow("no cache") << false;
        QTest::newRow("fresh cache down") << true;
    }
    void withoutNetworkTheDefaultOriginIsAnswered() {
        QFETCH(bool, cached);
        // Both lists, and in one row the cache, point at a port with no listener, so every network
        // source fails.
        const QString nowhere = QString("http://127.0.0.1:%1").arg(closedPort());
        DeliverableSettings settings = DeliverableSettings::current();
        settings.endpointListUrls = {nowhere + "/a/logo.png", nowhere + "/b/logo.png"};
        DeliverableSettings::replace(settings);
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        if (cached) {
            prefs.setString("api_base_url", nowhere);
            // One hour old, so the cache is fresh. It still fails its health check, and it is
            // retried as an expired cache once the lists have failed.
            prefs.setInt("api_base_url_ts", kNow - kHour);
        }
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(kNow));
        ConsoleCapture console;

        const QString origin = runTask(ApiResolver(prefs, clock).resolve());
        // The list URLs are restored before any check. A failing QCOMPARE returns early and would
        // otherwise leave broken lists for the cases that follow.
        settings.endpointListUrls = {listA(), listB()};
        DeliverableSettings::replace(settings);

        QCOMPARE(origin, original_.defaultApiOrigin);
        QCOMPARE(console.startingWith("[ApiResolver] OSS " + nowhere).size(), 2);
        QCOMPARE(console.contains("[ApiResolver] Cached URL failed health check"), cached);
        QCOMPARE(console.contains("[ApiResolver] OSS failed, retrying expired cache: " + nowhere), cached);
        QCOMPARE(console.lines().last(), QString("[ApiResolver] All sources failed, using default"));
        // A cached URL that exists is left in place; when there was none, nothing is stored.
        QCOMPARE(prefs.getString("api_base_url"), cached ? std::optional<QString>(nowhere) : std::nullopt);
    }

    void containerDownloadBreaksCachesAndReadsUtf8() {
        TestEnvironment env;
        PreferenceStore prefs(env.file("prefs.ini"));
        // The server answers with this text in its encrypted container form. fetchAndDecrypt must
        // return the text unchanged, including non-ASCII UTF-8.
        server_.setScenario({{"node_text", "{\"nodes\": [{\"name_zh\": \"香港 01\"}]}"}});
        server_.clearRequests();
        ManualClock clock(QDateTime::fromMSecsSinceEpoch(kNow));

        const QString text =
            runTask(ApiResolver(prefs, clock).fetchAndDecrypt(server_.origin("/assets/banner.jpg")));
        QCOMPARE(text, QString::fromUtf8("{\"nodes\": [{\"name_zh\": \"香港 01\"}]}"));
        const json request = server_.requests().at(0);
        // The query carries the clock's time in ms as t, so each download has a different URL.
        // Together with the no-cache header this keeps caches from answering.
        QCOMPARE(QString::fromStdString(request["query"].get<std::string>()), QString("t=%1").arg(kNow));
        QCOMPARE(QString::fromStdString(request["headers"]["Cache-Control"].get<std::string>()),
                 QString("no-cache, no-store"));
    }
};

QTEST_GUILESS_MAIN(ApiResolverTest)
#include "test_api_resolver.moc"
