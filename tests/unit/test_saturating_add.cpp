/*
 * Checks that saturatingAdd on qint64 returns the exact sum whenever it fits. A sum that would
 * overflow clamps to the type's maximum or minimum instead of wrapping around.
 */
#include <QtTest>
#include <limits>

#include "account/saturating_add.h"

namespace {
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
}  // namespace

class SaturatingAddTest : public QObject {
    Q_OBJECT

private slots:
    void sumsHoldAtTheEnds_data() {
        QTest::addColumn<qint64>("a");
        QTest::addColumn<qint64>("b");
        QTest::addColumn<qint64>("sum");
        // 100 × 2^30 plus 500 × 2^30 is 600 × 2^30, exactly 644245094400.
        QTest::newRow("ordinary") << qint64(107374182400) << qint64(536870912000) << qint64(644245094400);
        QTest::newRow("top reached exactly") << kMax - 1 << qint64(1) << kMax;
        QTest::newRow("top plus one") << kMax << qint64(1) << kMax;
        QTest::newRow("one plus top") << qint64(1) << kMax << kMax;
        QTest::newRow("top twice") << kMax << kMax << kMax;
        // Clamping applies only when the true sum is out of range, so adding −1 to the maximum
        // gives the maximum minus one.
        QTest::newRow("negative brings the top back") << kMax << qint64(-1) << kMax - 1;
        QTest::newRow("negative figures") << qint64(-5) << qint64(-7) << qint64(-12);
        QTest::newRow("bottom reached exactly") << kMin + 1 << qint64(-1) << kMin;
        QTest::newRow("bottom minus one") << kMin << qint64(-1) << kMin;
        QTest::newRow("bottom twice") << kMin << kMin << kMin;
        // Operands of opposite sign can never overflow: maximum plus minimum is exactly −1.
        QTest::newRow("top and bottom") << kMax << kMin << qint64(-1);
    }
    void sumsHoldAtTheEnds() {
        QFETCH(qint64, a);
        QFETCH(qint64, b);
        QFETCH(qint64, sum);
        QCOMPARE(saturatingAdd(a, b), sum);
    }
};

QTEST_GUILESS_MAIN(SaturatingAddTest)
#include "test_saturating_add.moc"
