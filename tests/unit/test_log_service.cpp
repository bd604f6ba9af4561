/*
 * Tests LogService against a ManualClock fixed at 09:05:03. addSingboxLine drops a tunnel-core
 * prefix, either an upper-case level word with a bracketed counter or a zone and timestamp
 * followed by a level word. It takes the level from upper-case words, trims the rest and records
 * whether colour sequences remain. add stores client text as given, and the store keeps the newest
 * 500 entries, emitting changed once per change. exportText writes a platform header, a separator
 * and one time-stamped line per entry with colour sequences removed.
 */
#include <QSignalSpy>
#include <QSysInfo>
#include <QtTest>

#include "logs/log_service.h"

namespace {
// Tunnel-core lines are written with "ESC" standing for the escape character.
QString withEscapes(QString text) {
    // The parameter is a copy, so replacing every occurrence in place returns a new string and
    // leaves the caller's text untouched.
    return text.replace("ESC", QChar(0x1B));
}
}  // namespace

class LogServiceTest : public QObject {
    Q_OBJECT

    ManualClock clock_{QDateTime(QDate(2024, 5, 1), QTime(9, 5, 3))};

private slots:
    // The rows imply that a level comes from upper-case words anywhere in the line. ERROR, FATAL
    // and PANIC give error and win over an INFO or DEBUG prefix; WARN and WARNING give warn; DEBUG
    // and TRACE give debug. Anything else, including lower-case words, is info.
    void tunnelCoreLines_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message");
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<bool>("hasAnsi");
        QTest::newRow("elapsed prefix") << "INFO[0000] dns: exchanged"
                                        << "dns: exchanged" << LogLevel::info << false;
        QTest::newRow("timestamp prefix") << "+0800 2024-05-01 12:00:00 ERROR dial failed"
                                          << "dial failed" << LogLevel::error << false;
        QTest::newRow("negative zone") << "-0330 2024-05-01 12:00:00 WARN slow"
                                       << "slow" << LogLevel::warn << false;
        // Colour codes wrapped around the level word are removed with the prefix, so nothing
        // colourful remains and hasAnsi is false.
        QTest::newRow("coloured level word") << "ESC[36mINFOESC[0m[0000] started"
                                             << "started" << LogLevel::info << false;
        // Colour after the prefix belongs to the message and is kept as received, which makes
        // hasAnsi true.
        QTest::newRow("colour after prefix")
            << "ESC[36mINFOESC[0m[0012] ESC[38;5;45m[3027423481 12ms]ESC[0m inbound"
            << "ESC[38;5;45m[3027423481 12ms]ESC[0m inbound" << LogLevel::info << true;
        QTest::newRow("coloured timestamp shape")
            << "+0800 2024-05-01 12:00:00 ESC[31mERRORESC[0m [1 5ms] outbound/vless: EOF"
            << "[1 5ms] outbound/vless: EOF" << LogLevel::error << false;
        QTest::newRow("fatal start-up line") << "FATAL[0000] start service: bind"
                                             << "start service: bind" << LogLevel::error << false;
        QTest::newRow("level word inside the message") << "INFO[0000] upstream ERROR"
                                                       << "upstream ERROR" << LogLevel::error << false;
        QTest::newRow("WARNING counts as WARN") << "WARNING: low memory"
                                                << "WARNING: low memory" << LogLevel::warn << false;
        QTest::newRow("lower-case error counts as nothing") << "dial error"
                                                            << "dial error" << LogLevel::info << false;
        QTest::newRow("error beats debug") << "DEBUG[0001] ERROR x"
                                           << "ERROR x" << LogLevel::error << false;
        QTest::newRow("trace is debug") << "TRACE[0001] tick"
                                        << "tick" << LogLevel::debug << false;
        QTest::newRow("panic") << "panic: PANIC here"
                               << "panic: PANIC here" << LogLevel::error << false;
        QTest::newRow("no prefix, trimmed") << "  \tplain progress line \n"
                                            << "plain progress line" << LogLevel::info << false;
        // A prefix followed only by spaces still yields an entry with an empty message; contrast
        // blankTunnelCoreLineIsIgnored, where the raw line itself is blank.
        QTest::newRow("prefix only") << "INFO[0003]   "
                                     << "" << LogLevel::info << false;
        // The prefix must be upper case; a lower-case word leaves the whole line as the message.
        QTest::newRow("lower-case word is no prefix") << "info[0000] x"
                                                      << "info[0000] x" << LogLevel::info << false;
        // A zone and timestamp are stripped only when a level word follows them.
        QTest::newRow("timestamp without level word")
            << "+0800 2024-05-01 12:00:00 [x] y"
            << "+0800 2024-05-01 12:00:00 [x] y" << LogLevel::info << false;
        // A colour code inside the bracketed digits breaks the prefix pattern, so the line stays
        // whole and keeps its escape.
        QTest::newRow("colour inside the digits is kept whole")
            << "INFO[00ESC[1m00] x"
            << "INFO[00ESC[1m00] x" << LogLevel::info << true;
        QTest::newRow("only a colour sequence") << "ESC[0m"
                                                << "ESC[0m" << LogLevel::info << true;
    }
    // Each row uses a fresh service, so exactly one changed emission and exactly one entry,
    // stamped with the fixed clock time, are expected.
    void tunnelCoreLines() {
        QFETCH(QString, line);
        QFETCH(QString, message);
        QFETCH(LogLevel, level);
        QFETCH(bool, hasAnsi);
        LogService log(clock_);
        QSignalSpy notified(&log, &Observable::changed);
        log.addSingboxLine(withEscapes(line));
        QCOMPARE(notified.count(), 1);
        QCOMPARE(log.logs(), QList<LogEntry>({{"09:05:03", withEscapes(message), level, hasAnsi}}));
    }

    // Whitespace-only and empty tunnel-core lines add no entry and emit nothing.
    void blankTunnelCoreLineIsIgnored() {
        LogService log(clock_);
        QSignalSpy notified(&log, &Observable::changed);
        log.addSingboxLine(" \t\r\n ");
        log.addSingboxLine("");
        QVERIFY(log.isEmpty());
        QCOMPARE(notified.count(), 0);
    }

    // add keeps spaces and escape bytes exactly as given and reports hasAnsi false even for
    // coloured text. An empty message is stored too, and the level defaults to info when omitted.
    void clientMessagesAreStoredUnchanged() {
        LogService log(clock_);
        log.add(withEscapes("  ESC[31mConnected "), LogLevel::info);
        log.add("");
        log.add("Disconnected", LogLevel::error);
        QCOMPARE(log.logs(),
                 QList<LogEntry>({{"09:05:03", withEscapes("  ESC[31mConnected "), LogLevel::info, false},
                                  {"09:05:03", "", LogLevel::info, false},
                                  {"09:05:03", "Disconnected", LogLevel::error, false}}));
    }

    // Each of the 501 adds emits once. The lambda reads the size at emission time, and seeing 500
    // at the end shows the oldest entry is dropped before listeners are told.
    void keepsTheNewest500AndNotifiesOncePerChange() {
        LogService log(clock_);
        QList<qsizetype> sizesSeen;
        connect(&log, &Observable::changed, [&] { sizesSeen << log.logs().size(); });
        for (int i = 1; i <= 501; ++i) log.add(QString::number(i));
        QCOMPARE(sizesSeen.size(), 501);
        QCOMPARE(sizesSeen.last(), 500);
        const auto entries = log.logs();
        QCOMPARE(entries.first().message, "2");
        QCOMPARE(entries.last().message, "501");

        // The tunnel-core path obeys the same 500 cap, so entry "2" is pushed out and "3" becomes
        // the first.
        log.addSingboxLine("INFO[0000] 502");
        QCOMPARE(log.count(), 500);
        QCOMPARE(log.logs().first().message, "3");
        QCOMPARE(entries.first().message, "2");  // a copy taken earlier does not change
        QCOMPARE(sizesSeen.size(), 502);
    }

    // clear emits even on an empty store. The count goes 1 (empty clear), 2 (add), 3 (second
    // clear).
    void clearNotifiesEvenWhenEmpty() {
        LogService log(clock_);
        QSignalSpy notified(&log, &Observable::changed);
        log.clear();
        QCOMPARE(notified.count(), 1);
        log.add("x");
        log.clear();
        QVERIFY(log.isEmpty());
        QCOMPARE(notified.count(), 3);
    }

    // An empty log exports just the header and a separator ending in a newline. Entries follow as
    // "[time] message", with no newline after the last one.
    void exportText() {
        const QString header =
            "Tunvexa v1.0.3 | " + QSysInfo::productType() + " " + QSysInfo::productVersion();
        LogService log(clock_);
        QCOMPARE(log.exportText(), header + "\n---\n");

        log.add(withEscapes("ESC[32mConnectedESC[0m"));
        // 61 000 ms after 09:05:03 is 09:06:04, the stamp expected on the second entry.
        clock_.advanceMs(61'000);
        log.addSingboxLine(withEscapes("INFO[0001] ESC[38;5;45m[1 2ms]ESC[0m inbound"));
        QCOMPARE(log.exportText(), header + "\n---\n[09:05:03] Connected\n[09:06:04] [1 2ms] inbound");
    }

    // Times are 24-hour HH:mm:ss with zero padding; 23:59:09 keeps its leading zero in the
    // seconds.
    void timeIsPaddedWallClock_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("midnight") << QTime(0, 0, 0) << "00:00:00";
        QTest::newRow("afternoon") << QTime(23, 59, 9) << "23:59:09";
    }
    void timeIsPaddedWallClock() {
        QFETCH(QTime, time);
        QFETCH(QString, text);
        ManualClock clock(QDateTime(QDate(2024, 1, 1), time));
        LogService log(clock);
        log.add("x");
        QCOMPARE(log.logs().first().time, text);
    }

    // Only escape-bracket sequences of digits and semicolons ending in m are removed, including
    // the empty "ESC[m". Other final letters, a non-letter ending or a dangling "ESC[" stay in the
    // text.
    void stripAnsiRemovesOnlyColourSequences() {
        QCOMPARE(stripAnsi(withEscapes("ESC[1;31mredESC[m and ESC[38;5;208mtoo")), "red and too");
        QCOMPARE(stripAnsi(withEscapes("ESC[2J ESC[31xESC[")), withEscapes("ESC[2J ESC[31xESC["));
    }
};

QTEST_GUILESS_MAIN(LogServiceTest)
#include "test_log_service.moc"
