/*
 * Checks that LogListModel mirrors a LogService row by row once setService attaches it. Each test
 * runs QAbstractItemModelTester over the model, so every change it signals is checked for
 * consistency. Signal spies then show that an append arrives as one row insertion without a reset,
 * and that an add at capacity removes row 0. A ManualClock is handed to each service.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "core/clock.h"
#include "logs/log_list_model.h"
#include "logs/log_service.h"

namespace {

// Reads the MessageRole of every row, top to bottom.
QStringList messages(const LogListModel& model) {
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row), LogListModel::MessageRole).toString();
    return result;
}

}  // namespace

class LogListModelTest : public QObject {
    Q_OBJECT

private slots:
    void followsTheStoreRowByRow() {
        ManualClock clock;
        LogService logs(clock);
        logs.add("first");
        LogListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Lines already in the service appear as soon as it is attached.
        model.setService(&logs);
        QCOMPARE(messages(model), QStringList{"first"});

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy rebuilt(&model, &LogListModel::rebuilt);
        logs.add("second", LogLevel::warn);
        QCOMPARE(messages(model), (QStringList{"first", "second"}));
        QCOMPARE(inserted.count(), 1);
        // Argument 1 of rowsInserted is the first new row, so the append lands at row 1, after
        // first.
        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(removed.count(), 0);
        // The model's rebuilt signal fires once for the single append.
        QCOMPARE(rebuilt.count(), 1);
        QVERIFY(model.data(model.index(1), LogListModel::RichTextRole).toString().contains("second"));
        QCOMPARE(reset.count(), 0);
    }

    void fullStoreDropsTheOldestRow() {
        ManualClock clock;
        LogService logs(clock);
        // Fills the service to exactly kCapacity, so the next add must displace a row.
        for (int i = 0; i < LogService::kCapacity; ++i) logs.add("same line");
        LogListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setService(&logs);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        logs.add("newest");
        QCOMPARE(model.rowCount(), LogService::kCapacity);
        QCOMPARE(removed.count(), 1);
        // First and last removed rows are both 0, so exactly the oldest line goes while the row
        // count stays at kCapacity.
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(removed.at(0).at(2).toInt(), 0);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(messages(model).last(), QString("newest"));
    }

    void clearEmptiesAndRefills() {
        ManualClock clock;
        LogService logs(clock);
        LogListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setService(&logs);
        logs.add("a");
        logs.add("b");
        // After clear the model holds no rows, and later adds still arrive.
        logs.clear();
        QCOMPARE(model.rowCount(), 0);
        logs.add("c");
        QCOMPARE(messages(model), QStringList{"c"});
    }
};

QTEST_GUILESS_MAIN(LogListModelTest)
#include "test_log_list_model.moc"
