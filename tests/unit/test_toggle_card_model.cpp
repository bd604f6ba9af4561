/*
 * Checks ToggleCardModel in two ways: its static helpers over ToggleOption lists, which find the
 * selected segment for a stored value and decide whether a subtitle row is shown, and an instance
 * fed the QML form of the options as a list of variant maps. The instance test checks that the
 * options come back from options() exactly as given, that selection resolves against them, and
 * that three mutating calls emit changed twice.
 */
#include <QSignalSpy>
#include <QtTest>

#include "settings/toggle_card_model.h"

namespace {

// Neither option sets its second field, so this list takes the no-subtitle path. Its codes sit at
// index 0 and 1, as the data rows expect.
QList<ToggleOption> languages() {
    return {{"中文", std::nullopt, "zh"}, {"英文", std::nullopt, "en"}};
}

// Both options carry a subtitle, with "smart" at index 0 and "global" at index 1.
QList<ToggleOption> modes() {
    return {{"Smart Mode", "Direct domestic, accelerate overseas", "smart"},
            {"Global Mode", "Route all traffic through VPN", "global"}};
}

}  // namespace

class ToggleCardModelTest : public QObject {
    Q_OBJECT

private slots:
    // The list is named by a string because the column holds a QString, and the test body maps the
    // name back to a list. An index of -1 means no option's value matches, and "EN" against "en"
    // shows there is no case folding.
    void selectedSegment_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("index");
        QTest::newRow("zh") << "languages"
                            << "zh" << 0;
        QTest::newRow("en") << "languages"
                            << "en" << 1;
        QTest::newRow("a stored code without texts selects nothing") << "languages"
                                                                     << "fr" << -1;
        QTest::newRow("empty code selects nothing") << "languages"
                                                    << "" << -1;
        QTest::newRow("codes compare exactly") << "languages"
                                               << "EN" << -1;
        QTest::newRow("smart") << "modes"
                               << "smart" << 0;
        QTest::newRow("global") << "modes"
                                << "global" << 1;
    }
    void selectedSegment() {
        QFETCH(QString, options);
        QFETCH(QString, value);
        QFETCH(int, index);
        // Any name other than "languages" picks modes().
        QCOMPARE(ToggleCardModel::selectedIndex(options == "languages" ? languages() : modes(), value),
                 index);
    }

    void subtitleRowOnlyWhenSomeOptionHasOne() {
        QVERIFY(!ToggleCardModel::hasSubtitles(languages()));
        QVERIFY(ToggleCardModel::hasSubtitles(modes()));
        // Going by this expectation, a present but empty subtitle on one option is enough to show
        // the row. An empty list shows no row.
        QVERIFY(ToggleCardModel::hasSubtitles({{"a", std::nullopt, "a"}, {"b", "", "b"}}));
        QVERIFY(!ToggleCardModel::hasSubtitles({}));
    }

    void qmlFormKeepsTheOptions() {
        ToggleCardModel model;
        QSignalSpy changes(&model, &ToggleCardModel::changed);
        QVariantList options;
        // Each option goes into its map form, and the third is added as a bare map with no
        // "subtitle" key, so setOptions must accept maps without that key.
        for (const ToggleOption& option : modes()) options.append(option.toMap());
        options.append(QVariantMap{{"label", "Third"}, {"value", "third"}});
        model.setOptions(options);
        model.setSelectedValue("third");
        // Index 2 shows that selection resolves against the appended map, not only the converted
        // options.
        QCOMPARE(model.selectedIndex(), 2);
        QVERIFY(model.hasSubtitles());
        QCOMPARE(model.options(), options);
        // options() returns the maps unchanged and adds no empty "subtitle" entry to the third
        // one.
        QVERIFY(!model.options().at(2).toMap().contains("subtitle"));
        // The same value is set again, and across setOptions and both setSelectedValue calls the
        // spy counts two changed signals.
        model.setSelectedValue("third");
        QCOMPARE(changes.count(), 2);
    }
};

QTEST_GUILESS_MAIN(ToggleCardModelTest)
#include "test_toggle_card_model.moc"
