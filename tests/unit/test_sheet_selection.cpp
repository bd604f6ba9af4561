/*
 * Checks the two predicates that decide whether a sheet row is marked as selected. isSelectedNode
 * compares an integer node id with an optional selected id, and isSelectedPackage compares a uuid
 * string with an optional selected uuid. Each predicate has a data table, and QtTest runs its test
 * slot once per row.
 */
#include <QtTest>

#include "widgets/sheet_selection.h"

using OptionalId = std::optional<int>;
using OptionalUuid = std::optional<QString>;
// QTest::addColumn can only store types registered with Qt's meta-type system, so both optional
// aliases are declared here before the tables use them.
Q_DECLARE_METATYPE(OptionalId)
Q_DECLARE_METATYPE(OptionalUuid)

class SheetSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void nodeRow_data() {
        QTest::addColumn<int>("nodeId");
        QTest::addColumn<OptionalId>("selectedId");
        QTest::addColumn<bool>("selected");
        QTest::newRow("same id") << 2 << OptionalId{2} << true;
        QTest::newRow("other id") << 1 << OptionalId{2} << false;
        // Node 0 with nothing selected must be false: an empty optional is not the same as a
        // selected id of zero, which the next row covers.
        QTest::newRow("first node, nothing selected") << 0 << OptionalId{} << false;
        QTest::newRow("first node selected") << 0 << OptionalId{0} << true;
    }
    void nodeRow() {
        QFETCH(int, nodeId);
        QFETCH(OptionalId, selectedId);
        QFETCH(bool, selected);
        QCOMPARE(isSelectedNode(nodeId, selectedId), selected);
    }

    void packageRow_data() {
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<OptionalUuid>("selectedUuid");
        QTest::addColumn<bool>("selected");
        QTest::newRow("same uuid") << "a-1" << OptionalUuid{"a-1"} << true;
        QTest::newRow("other uuid") << "b-2" << OptionalUuid{"a-1"} << false;
        QTest::newRow("nothing selected") << "a-1" << OptionalUuid{} << false;
        // An empty uuid does not match an empty selection, so "" is never treated as a selected
        // value of its own.
        QTest::newRow("empty uuid, nothing selected") << "" << OptionalUuid{} << false;
        // The comparison is case-sensitive: "A-1" and "a-1" are different packages.
        QTest::newRow("case matters") << "A-1" << OptionalUuid{"a-1"} << false;
    }
    void packageRow() {
        QFETCH(QString, uuid);
        QFETCH(OptionalUuid, selectedUuid);
        QFETCH(bool, selected);
        QCOMPARE(isSelectedPackage(uuid, selectedUuid), selected);
    }
};

QTEST_GUILESS_MAIN(SheetSelectionTest)
#include "test_sheet_selection.moc"
