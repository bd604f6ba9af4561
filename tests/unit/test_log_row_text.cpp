/*
 * Renders LogRowText::richText for one LogEntry at a time and reads it back through QTextDocument
 * as runs of text, colour and weight. Each row expects the time run in grey semibold, followed by
 * the message runs. Plain messages take their level's colour and weight, while messages flagged as
 * carrying ANSI sequences take the colours of those sequences instead.
 */
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

#include "logs/log_row_text.h"

namespace {

// The rendered row as "text|#colour|weight" runs, read back through Qt's rich text reader so that the
// test checks what the view draws rather than the markup.
QStringList runs(const LogEntry& entry) {
    QTextDocument document;
    document.setHtml(LogRowText::richText(entry));
    QStringList result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            result << QString("%1|%2|%3")
                          .arg(fragment.text(), fragment.charFormat().foreground().color().name())
                          .arg(fragment.charFormat().fontWeight());
        }
    }
    return result;
}

// The escape character that opens each ANSI colour sequence in the test messages.
const QString ESC(QChar(0x1B));

}  // namespace

class LogRowTextTest : public QObject {
    Q_OBJECT

private slots:
    void rows_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("hasAnsi");
        QTest::addColumn<QStringList>("expected");
        // The time is bracketed and followed by one space in the same grey run; 600 and 400 are
        // the QFont weights for semibold and regular.
        const QString time = "[12:00:05] |#777777|600";
        QTest::newRow("error: red semibold")
            << "dial failed" << int(LogLevel::error) << false << QStringList{time, "dial failed|#e53935|600"};
        QTest::newRow("warn: orange semibold")
            << "slow" << int(LogLevel::warn) << false << QStringList{time, "slow|#ff9800|600"};
        QTest::newRow("info: black regular")
            << "Connected" << int(LogLevel::info) << false << QStringList{time, "Connected|#000000|400"};
        QTest::newRow("debug: grey regular")
            << "dns" << int(LogLevel::debug) << false << QStringList{time, "dns|#aaaaaa|400"};
        QTest::newRow("coloured line: own colours, never the level colour")
            << ESC + "[32mready " + ESC + "[0mnow" << int(LogLevel::error) << true
            << QStringList{time, "ready |#4caf50|400", "now|#777777|400"};
        // Angle brackets and the ampersand must be escaped so they come back as literal text.
        QTest::newRow("markup characters are text") << "<b>a & b</b>" << int(LogLevel::info) << false
                                                    << QStringList{time, "<b>a & b</b>|#000000|400"};
        // Repeated spaces must survive, where HTML would otherwise collapse them to one.
        QTest::newRow("runs of spaces stay")
            << "a   b" << int(LogLevel::info) << false << QStringList{time, "a   b|#000000|400"};
    }
    void rows() {
        QFETCH(QString, message);
        QFETCH(int, level);
        QFETCH(bool, hasAnsi);
        QFETCH(QStringList, expected);
        // hasAnsi is the fourth field of LogEntry, after time, message and level.
        QCOMPARE(runs(LogEntry{"12:00:05", message, LogLevel(level), hasAnsi}), expected);
    }
};

QTEST_MAIN(LogRowTextTest)
#include "test_log_row_text.moc"
