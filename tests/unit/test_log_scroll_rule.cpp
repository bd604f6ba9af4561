/*
 * Checks LogScrollRule, which is handed the store's entry count on each rebuild and answers
 * whether the list should scroll. The table implies it scrolls only when the count grows from an
 * earlier count above zero. Each row feeds its counts in order to one fresh rule. After every call
 * it also checks that lastSeenCount holds the count just passed, including after a clear drops it
 * to zero.
 */
#include <QtTest>

#include "logs/log_list_model.h"

class LogScrollRuleTest : public QObject {
    Q_OBJECT

private slots:
    // Each row is the store's entry count at successive rebuilds and whether each rebuild scrolls.
    void followsTheStore_data() {
        QTest::addColumn<QList<int>>("counts");
        QTest::addColumn<QList<bool>>("scrolls");
        QTest::newRow("tab built with entries starts at the top")
            << QList<int>{3, 4, 5} << QList<bool>{false, true, true};
        QTest::newRow("first entry after the empty state starts at the top")
            << QList<int>{0, 1, 2} << QList<bool>{false, false, true};
        QTest::newRow("rebuild without growth stays")  //
            << QList<int>{0, 1, 2, 2} << QList<bool>{false, false, true, false};
        // The count stays at 500, the cap LogService keeps, so new entries that push out old ones
        // read as no growth and stop scrolling.
        QTest::newRow("full store no longer scrolls")
            << QList<int>{498, 499, 500, 500, 500} << QList<bool>{false, true, true, false, false};
        QTest::newRow("cleared store counts again from zero")
            << QList<int>{0, 1, 2, 3, 0, 1, 2} << QList<bool>{false, false, true, true, false, false, true};
        QTest::newRow("cleared full store follows again")
            << QList<int>{499, 500, 500, 0, 1, 2} << QList<bool>{false, true, false, false, false, true};
    }
    void followsTheStore() {
        QFETCH(QList<int>, counts);
        QFETCH(QList<bool>, scrolls);
        // Worked case from the second row: 0 gives false (nothing seen), 1 gives false (previous
        // count 0), 2 gives true (grew from 1).
        LogScrollRule rule;
        for (int i = 0; i < counts.size(); ++i) {
            QCOMPARE(rule.rebuild(counts.at(i)), scrolls.at(i));
            QCOMPARE(rule.lastSeenCount(), counts.at(i));
        }
    }
};

QTEST_GUILESS_MAIN(LogScrollRuleTest)
#include "test_log_scroll_rule.moc"
