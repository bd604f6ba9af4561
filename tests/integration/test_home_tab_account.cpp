// What the home tab shows of a signed-in account: which of the announcement card and the package
// selector appear, the announcements handed to the card and the quota card's figures, against the test
// account server.
#include <ctime>

#include <QtTest>

#include "account/app_config.h"
#include "account/auth_service.h"
#include "account_server_process.h"
#include "core/clock.h"
#include "home/home_tab_state.h"
#include "home/quota_card_model.h"
#include "l10n/app_localizations.h"
#include "settings/preference_store.h"
#include "task_runner.h"
#include "test_environment.h"

using json = nlohmann::json;

namespace {

// Builds `count` announcements with ids 1 to count and titles "Notice 1" to "Notice count", so the
// visibility test can check titles by position; a count of zero gives an empty JSON array, which
// the first row expects to hide the card.
json announcements(int count) {
    json list = json::array();
    for (int i = 1; i <= count; ++i) list.push_back({{"id", i}, {"title", "Notice " + std::to_string(i)}});
    return list;
}

// One account for the test server: the email and password that login sends, and the success
// response the server answers with, which carries the given packages and a fresh list of
// announcementCount notices.
json account(const char* email, const json& packages, int announcementCount) {
    return {{"email", email},
            {"password", "pw"},
            {"response",
             {{"result", "success"},
              {"email", email},
              {"package", packages},
              {"announcements", announcements(announcementCount)}}}};
}

// Usage 3072 is above traffic 2048, so the single-package test expects the bar at 1.0 with "Used
// 3.00 KB" over "Total 2.00 KB"; nextDueDate is the day after the fixed clock's date.
const json kStandard = {{"uuid", "uuid-a"},
                        {"package", "Standard"},
                        {"traffic", 2048},
                        {"usage", 3072},
                        {"nextDueDate", "2030-01-31"}};
// Traffic 1073741824 is 1024 cubed, expected as "Total 1.00 GB"; usage 1536 is 1.5 × 1024,
// expected as "Used 1.50 KB". This package has no nextDueDate.
const json kPremium = {{"uuid", "uuid-b"}, {"package", "Premium"}, {"traffic", 1073741824}, {"usage", 1536}};

// Three accounts: one package and no notices, two packages and five notices, one package and one
// notice. The node document carries an empty node list.
json scenario() {
    return {{"accounts",
             {account("one@tunvexa.example", json::array({kStandard}), 0),
              account("two@tunvexa.example", {kStandard, kPremium}, 5),
              account("bare@tunvexa.example", json::array({kPremium}), 1)}},
            {"node_document", {{"nodes", json::array()}}}};
}

// Fields initialise in declaration order, and each one uses those above it: env gives prefs its
// file, and prefs and clock must exist before auth is built from them. Reordering the fields would
// hand an unbuilt object to a constructor.
struct Account {
    TestEnvironment env;
    PreferenceStore prefs{env.file("prefs.ini")};
    // Noon local time on the day before the Standard package's nextDueDate. Local time is the TZ
    // zone that initTestCase sets.
    ManualClock clock{QDateTime(QDate(2030, 1, 30), QTime(12, 0), Qt::LocalTime)};
    AuthService auth{prefs, clock};
    HomeTabState tab;
    QuotaCardModel quota;
    std::unique_ptr<AppLocalizations> l10n = lookupAppLocalizations(QStringLiteral("en"));

    // The tab and the quota card are attached to auth before login runs, and the tests read them
    // only afterwards. A refused login only warns, so the failure shows up in the test's own
    // checks.
    explicit Account(const QString& email) {
        tab.setAuth(&auth);
        quota.setClock(clock);
        quota.setL10n(l10n.get());
        quota.setAuth(&auth);
        if (!runTask(auth.login(email, "pw"))) qWarning("login refused");
    }
};

}  // namespace

class HomeTabAccountTest : public QObject {
    Q_OBJECT

    AccountServerProcess server_;

private slots:
    // TZ is set and tzset re-reads it before any test builds its clock, so local-time values are
    // computed in one fixed zone whatever the host uses. The server is started once for every
    // test, and its origin becomes the API base URL before any login.
    void initTestCase() {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        QVERIFY2(server_.start(scenario()), qPrintable(server_.errorString()));
        AppConfig::setApiBaseUrl(server_.origin());
    }

    // Each row gives an account, whether the announcement card shows, how many announcements the
    // tab hands to it, and whether the package selector shows. Five notices are expected to yield
    // three shown, and a single package hides the selector.
    void visibility_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("announcementCard");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("packageSelector");
        QTest::newRow("one package, no announcement") << "one@tunvexa.example" << false << 0 << false;
        QTest::newRow("two packages, five announcements") << "two@tunvexa.example" << true << 3 << true;
        QTest::newRow("one package, one announcement") << "bare@tunvexa.example" << true << 1 << false;
    }
    // Besides the counts, the loop checks that the shown announcements are the first ones in
    // server order: shown entry i must be titled "Notice i+1".
    void visibility() {
        QFETCH(QString, email);
        Account account(email);
        QVERIFY(account.auth.isAuthenticated());
        QTEST(account.tab.showAnnouncementCard(), "announcementCard");
        QTEST(int(account.tab.shownAnnouncements().size()), "shown");
        QTEST(account.tab.showPackageSelector(), "packageSelector");
        const QList<Announcement> shown = account.tab.shownAnnouncements();
        for (int i = 0; i < shown.size(); ++i) QCOMPARE(shown.at(i).title, QString("Notice %1").arg(i + 1));
    }

    // The first package of the response is expected as the initial choice. After selectPackage is
    // given packages().at(1), the card's name and figures are expected to follow, with no call
    // made on the card itself.
    void quotaCardFollowsThePackageChoice() {
        Account account("two@tunvexa.example");
        QCOMPARE(account.quota.packageName(), "Standard");
        account.auth.selectPackage(account.auth.packages().at(1));
        QCOMPARE(account.quota.packageName(), "Premium");
        QCOMPARE(account.quota.usedText(), "Used 1.50 KB");
        QCOMPARE(account.quota.totalText(), "Total 1.00 GB");
    }

    void quotaCardOfASinglePackage() {
        Account account("one@tunvexa.example");
        QCOMPARE(account.quota.packageName(), "Standard");
        // More used than allowed fills the bar.
        QCOMPARE(account.quota.progress(), 1.0);
        QCOMPARE(account.quota.usedText(), "Used 3.00 KB");
        QCOMPARE(account.quota.totalText(), "Total 2.00 KB");
        // Due on the 31st, seen on the 30th at noon: the reset is at the coming midnight.
        QCOMPARE(account.quota.resetText(), "Reset in 0 days");
        // daysLeft is checked on its own: twelve hours before the reset it is expected at -1,
        // while the reset text reads 0 days.
        QCOMPARE(account.quota.daysLeft(), -1);
    }

    // After logout the card is expected to show placeholders, "--" with 0 B used out of a total of
    // 1 B, and the tab to hide both the announcement card and the selector.
    void loggedOutQuotaCard() {
        Account account("one@tunvexa.example");
        runTask(account.auth.logout());
        QCOMPARE(account.quota.packageName(), "--");
        QCOMPARE(account.quota.usedText(), "Used 0 B");
        QCOMPARE(account.quota.totalText(), "Total 1 B");
        QVERIFY(!account.tab.showAnnouncementCard());
        QVERIFY(!account.tab.showPackageSelector());
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the tasks and signals run without a GUI.
QTEST_GUILESS_MAIN(HomeTabAccountTest)
#include "test_home_tab_account.moc"
