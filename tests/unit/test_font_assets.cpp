/*
 * Tests the bundled font handling. weightOfStyleName maps a file's style suffix to a weight,
 * withWeightClass rewrites the weight stored inside font data, and loadBundledFontsInBackground
 * registers the fonts so that weighted QFont requests resolve to matching faces. weightClassOf
 * reads the stored weight back on its own to check the rewrite. A final case checks that Chinese
 * text in the theme font falls back to a CJK family with a real semibold face.
 */
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QtTest>

#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include "platform/font_assets.h"
#include "theme/app_theme.h"

class FontAssetsTest : public QObject {
    Q_OBJECT

    static int weightClassOf(const QByteArray& data) {
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
        for (int i = 0; i < qFromBigEndian<quint16>(bytes + 4); ++i) {
            if (data.mid(12 + i * 16, 4) != "OS/2") continue;
            return qFromBigEndian<quint16>(bytes + qFromBigEndian<quint32>(bytes + 12 + i * 16 + 8) + 4);
        }
        return -1;
    }

private slots:
    // A resource path, a bare name and a .ttf extension all work; a name with no style suffix
    // yields 0.
    void styleNamesGiveWeights_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("weight");
        QTest::newRow("regular") << ":/assets/fonts/Sora-Regular.otf" << 400;
        QTest::newRow("semibold") << "Sora-SemiBold.otf" << 600;
        QTest::newRow("extrabold") << "Sora-ExtraBold.otf" << 800;
        QTest::newRow("bold") << "Sora-Bold.ttf" << 700;
        QTest::newRow("no style") << "Sora.otf" << 0;
    }
    void styleNamesGiveWeights() {
        QFETCH(QString, file);
        QFETCH(int, weight);
        QCOMPARE(weightOfStyleName(file), weight);
    }

    // The patched data must keep its size, and input that is not a font comes back unchanged.
    void weightClassIsRewrittenInPlace() {
        QFile file(":/assets/fonts/Sora-SemiBold.otf");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        const QByteArray patched = withWeightClass(original, 600);
        QCOMPARE(weightClassOf(patched), 600);
        QCOMPARE(patched.size(), original.size());
        QCOMPARE(withWeightClass("not a font", 600), QByteArray("not a font"));
    }

    // Each weight the screens ask for gets its own face, not the boldest one.
    void requestedWeightsFindTheirFaces_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("style");
        QTest::newRow("regular") << int(QFont::Normal) << "Regular";
        QTest::newRow("semibold") << int(QFont::DemiBold) << "SemiBold";
        QTest::newRow("bold") << int(QFont::Bold) << "Bold";
    }
    void requestedWeightsFindTheirFaces() {
        QFETCH(int, weight);
        QFETCH(QString, style);
        // Registered on a worker thread, as start-up does, and used on this one.
        static const BundledFonts fonts = loadBundledFontsInBackground().get();
        // Exactly three bundled faces must load, with no failures listed.
        QCOMPARE(fonts.loaded, 3);
        QVERIFY(fonts.failed.isEmpty());
        QFont font("Sora");
        font.setWeight(QFont::Weight(weight));
        QCOMPARE(QFontInfo(font).styleName(), style);
    }

    // Chinese text in the theme's typeface comes from a family with real weights, so a semibold title
    // draws bold strokes beside the semibold Latin instead of falling back to a regular face.
    void chineseTextFindsARealSemiboldFace_data() {
        QTest::addColumn<int>("weight");
        QTest::addColumn<bool>("heavy");
        QTest::newRow("regular") << int(QFont::Normal) << false;
        QTest::newRow("semibold") << int(QFont::DemiBold) << true;
    }
    void chineseTextFindsARealSemiboldFace() {
        QFETCH(int, weight);
        QFETCH(bool, heavy);
        if (!QFontDatabase::families().contains("Noto Sans CJK SC"))
            QSKIP("Noto Sans CJK SC is not installed (scripts/setup installs fonts-noto-cjk)");
        QFont font = AppTheme::lightThemeFont();
        font.setPixelSize(20);
        font.setWeight(QFont::Weight(weight));
        QTextLayout layout(QString::fromUtf8("日志"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        // A single glyph run means both characters come from one face.
        QCOMPARE(runs.size(), 1);
        const QRawFont face = runs.first().rawFont();
        QCOMPARE(face.familyName(), QString("Noto Sans CJK SC"));
        // Only the semibold request must resolve to a face of DemiBold weight or more.
        QCOMPARE(face.weight() >= QFont::DemiBold, heavy);
    }
};

QTEST_MAIN(FontAssetsTest)
#include "test_font_assets.moc"
