#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "console_capture.h"
#include "core/app_error.h"
#include "core/console.h"
#include "platform/platform_facilities.h"

namespace {
const QString kFacilityFailure =
    "[Main] The preference store facility failed to register: the disk is full. The application may not "
    "work as expected until this facility is removed.";

void registerFailingFacility() {
    registerPlatformFacilities({{"preference store", [] { throw AppError("the disk is full"); }}});
}
}  // namespace

class ConsoleLinesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    // The client's lines already lead with their component prefix, which the product's documents quote;
    // a category name before it would change them. Messages of Qt and of libraries keep their category,
    // or nobody could tell where they came from.
    void eachMessageBecomesItsConsoleLine_data() {
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("the client's information")
            << QByteArray("tunvexa.account") << int(QtInfoMsg) << "[Auth] Login OK: Ann (a@b.c), 1 packages"
            << "[Auth] Login OK: Ann (a@b.c), 1 packages";
        QTest::newRow("the client's warning")
            << QByteArray("tunvexa.tunnel") << int(QtWarningMsg) << "[VPN] Start failed: no route"
            << "[VPN] Start failed: no route";
        QTest::newRow("Qt's own category")
            << QByteArray("qt.network.ssl") << int(QtWarningMsg) << "No certificates"
            << "qt.network.ssl: No certificates";
        QTest::newRow("a name that only begins like the client's")
            << QByteArray("tunvexa") << int(QtWarningMsg) << "odd"
            << "tunvexa: odd";
        QTest::newRow("the default category") << QByteArray("default") << int(QtWarningMsg) << "plain"
                                              << "plain";
    }

    void eachMessageBecomesItsConsoleLine() {
        QFETCH(QByteArray, category);
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, line);
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        QCOMPARE(consoleLineOf(static_cast<QtMsgType>(type), context, message), line);
    }

    // The line of a failing facility is a warning of tunvexa.main: the rules a user sets for that area
    // and level quiet it, and rules for other areas or lower levels leave it.
    void loggingRulesReachTheClientsLines_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no rules") << QString() << true;
        QTest::newRow("its area's warnings off") << "tunvexa.main.warning=false" << false;
        QTest::newRow("every client area off") << "tunvexa.*=false" << false;
        QTest::newRow("its area's debug off") << "tunvexa.main.debug=false" << true;
        QTest::newRow("another area off") << "tunvexa.tunnel=false" << true;
    }

    void loggingRulesReachTheClientsLines() {
        QFETCH(QString, rules);
        QFETCH(bool, shown);
        QLoggingCategory::setFilterRules(rules);
        ConsoleCapture console;
        registerFailingFacility();
        QCOMPARE(console.contains(kFacilityFailure), shown);
    }

    // The client's own handler, installed at its start: a settings file it cannot read ends the start
    // with a critical line of tunvexa.main on standard error, exactly as the message reads.
    void theClientWritesItsLinesToStandardError_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no rules") << QString() << true;
        QTest::newRow("its area's critical lines off") << "tunvexa.main.critical=false" << false;
    }

    void theClientWritesItsLinesToStandardError() {
        QFETCH(QString, rules);
        QFETCH(bool, shown);
        QTemporaryDir directory;
        const QString settingsPath = directory.filePath("settings.json");
        QFile settings(settingsPath);
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("{\"noSuchKey\": \"x\"}");
        settings.close();

        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TUNVEXA_SETTINGS_FILE", settingsPath);
        environment.insert("HOME", directory.path());
        environment.insert("QT_LOGGING_RULES", rules);
        client.setProcessEnvironment(environment);
        client.start(TUNVEXA_CLIENT_BINARY, {});
        QVERIFY(client.waitForFinished(30'000));
        QCOMPARE(client.exitCode(), 2);
        const QStringList lines = QString::fromUtf8(client.readAllStandardError()).split('\n');
        const QStringList fromMain = lines.filter(QRegularExpression("^\\[Main\\] "));
        QCOMPARE(fromMain.size(), shown ? 1 : 0);
        if (shown) QVERIFY2(fromMain.first().contains(settingsPath), qPrintable(fromMain.first()));
    }
};

QTEST_GUILESS_MAIN(ConsoleLinesTest)
#include "test_console_lines.moc"
