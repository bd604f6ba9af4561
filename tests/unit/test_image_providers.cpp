// The generated pictures of the interface: the shared shadow (its nine-patch geometry, its strength
// inside and around the shape, the picture ids QML may ask for), the flags with rounded corners and the
// line pictures.

#include <QSvgRenderer>
#include <QTest>

#include "images/flag_image_provider.h"
#include "images/glyph_image_provider.h"
#include "images/shadow_image_provider.h"

// Each slot exercises one producer: renderShadowNinePatch and ShadowImageProvider for shadows,
// FlagImageProvider for flags, and GlyphImageProvider with glyphSvg for line pictures.
class ImageProvidersTest : public QObject {
    Q_OBJECT
private slots:
    void ninePatchGeometryAndFalloff() {
        const QColor colour = QColor::fromRgbF(0, 0, 0, 0.5);
        // The sizes in these tests fit a side of 2*(first + second) + 1. That gives 2*(16+12)+1 =
        // 57 here, 2*(40+12)+1 = 105 in pictureIds_data, and 1 for zeros, so pixel 28 is the
        // centre.
        const QImage image = renderShadowNinePatch(16, 12, colour);
        QCOMPARE(image.size(), QSize(57, 57));
        // Deep inside the shape the shadow has the colour's full strength; at the picture's corner nothing.
        QCOMPARE(qAlpha(image.pixel(28, 28)), colour.alpha());
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // It fades outwards along a side, and the four sides are alike (to the antialiasing's rounding).
        const auto alpha = [&](int x, int y) { return qAlpha(image.pixel(x, y)); };
        // Moving down the centre column from the top edge inward, alpha must rise strictly from
        // row 4 to row 12 to row 20.
        QVERIFY(alpha(28, 4) < alpha(28, 12));
        QVERIFY(alpha(28, 12) < alpha(28, 20));
        // At every seventh position, row 10 is compared with column 10 (top against left) and with
        // row 46 read backwards (top against bottom, mirrored), allowing one step of alpha
        // difference.
        for (int i = 0; i < 57; i += 7) {
            QVERIFY(std::abs(alpha(i, 10) - alpha(10, i)) <= 1);
            QVERIFY(std::abs(alpha(i, 10) - alpha(56 - i, 46)) <= 1);
        }
    }

    void sharpWithoutBlur() {
        // With both values zero the nine-patch collapses to one pixel of the plain, fully opaque
        // colour.
        const QImage image = renderShadowNinePatch(0, 0, Qt::red);
        QCOMPARE(image.size(), QSize(1, 1));
        QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));
    }

    void pictureIds_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("size");
        // Ids are three slash-separated parts, the last an eight-digit hex colour without '#'.
        QTest::newRow("card") << "16/12/0f000000" << QSize(57, 57);
        QTest::newRow("circle") << "40/12/0f000000" << QSize(105, 105);
        QTest::newRow("colour with #") << "16/12/#f000000" << QSize(0, 0);
        QTest::newRow("short colour") << "16/12/000000" << QSize(0, 0);
        QTest::newRow("not a number") << "x/12/0f000000" << QSize(0, 0);
        QTest::newRow("negative") << "16/-1/0f000000" << QSize(0, 0);
        // 5000 as the second part is refused as too large.
        QTest::newRow("too large") << "16/5000/0f000000" << QSize(0, 0);
        QTest::newRow("missing part") << "16/12" << QSize(0, 0);
        QTest::newRow("extra part") << "16/12/0f000000/1" << QSize(0, 0);
    }
    void pictureIds() {
        QFETCH(QString, id);
        QFETCH(QSize, size);
        ShadowImageProvider provider;
        // Starting at -1x-1 shows that requestImage writes the reported size even when it returns
        // a null image.
        QSize reported(-1, -1);
        const QImage image = provider.requestImage(id, &reported, {});
        QCOMPARE(image.size(), size);
        QCOMPARE(reported, size);
    }

    void flagsScaledWithRoundedCorners_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        // Without a requested size a flag comes at its natural 64x48. A square request keeps the
        // aspect ratio by fitting the width, so 32x32 gives 32x24.
        QTest::newRow("natural size") << "jp" << QSize() << QSize(64, 48);
        QTest::newRow("asked size") << "jp" << QSize(32, 24) << QSize(32, 24);
        QTest::newRow("aspect kept") << "jp" << QSize(32, 32) << QSize(32, 24);
        QTest::newRow("unrecognised servers") << "logoflag" << QSize() << QSize(64, 48);
        QTest::newRow("unknown code") << "xq" << QSize() << QSize(0, 0);
        // Codes are matched case-sensitively, and a relative path is refused like any unknown
        // code.
        QTest::newRow("upper case") << "JP" << QSize() << QSize(0, 0);
        QTest::newRow("a path") << "../fonts/OFL" << QSize() << QSize(0, 0);
    }
    void flagsScaledWithRoundedCorners() {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        FlagImageProvider provider;
        QSize reported(-1, -1);
        const QImage flag = provider.requestImage(id, &reported, requested);
        QCOMPARE(flag.size(), size);
        QCOMPARE(reported, size);
        // A null image has no pixels to inspect, so the corner checks apply only to accepted ids.
        if (flag.isNull()) return;
        // The corners are cut; inside the rounding the picture is whole.
        QCOMPARE(qAlpha(flag.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(flag.pixel(flag.width() - 1, flag.height() - 1)), 0);
        // One-eighth of the way across the top row at y = 1 lies past the corner rounding, so that
        // pixel must be fully opaque.
        QCOMPARE(qAlpha(flag.pixel(flag.width() / 8, 1)), 255);
        QCOMPARE(qAlpha(flag.pixel(flag.width() / 2, flag.height() / 2)), 255);
    }

    void glyphsDrawnInTheirColour_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("size");
        // Glyph ids are name/colour with an eight-digit hex colour; without a requested size a
        // glyph comes at 24x24.
        QTest::newRow("outline") << "mail/ff369bd7" << QSize(40, 40) << QSize(40, 40);
        QTest::newRow("solid") << "home_filled/ff369bd7" << QSize() << QSize(24, 24);
        QTest::newRow("outline and solid") << "gauge/ff369bd7" << QSize(48, 48) << QSize(48, 48);
        QTest::newRow("unknown name") << "teapot/ff369bd7" << QSize(40, 40) << QSize(0, 0);
        QTest::newRow("bad colour") << "mail/blue" << QSize(40, 40) << QSize(0, 0);
        QTest::newRow("no colour") << "mail" << QSize(40, 40) << QSize(0, 0);
    }
    void glyphsDrawnInTheirColour() {
        QFETCH(QString, id);
        QFETCH(QSize, requested);
        QFETCH(QSize, size);
        GlyphImageProvider provider;
        QSize reported(-1, -1);
        const QImage picture = provider.requestImage(id, &reported, requested);
        QCOMPARE(picture.size(), size);
        QCOMPARE(reported, size);
        if (picture.isNull()) return;
        // Some pixels carry the whole colour, the rest nothing or its antialiased edge.
        int solid = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                // Counts pixels exactly equal to the colour at full alpha, the ff at the front of
                // the ids, so some pixels must be drawn without antialiasing.
                if (pixel == qRgba(0x36, 0x9b, 0xd7, 255)) ++solid;
            }
        QVERIFY(solid > 0);
        // The top-left pixel lies outside the drawing and must stay transparent.
        QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
    }

    void everyGlyphIsValidSvg() {
        for (const char* name :
             {"home",       "home_filled", "document", "document_filled", "gear",          "gear_filled",
              "mail",       "lock",        "eye",      "eye_off",         "error",         "sparkle",
              "chevron_up", "power",       "arrow_up", "arrow_down",      "chevron_right", "check",
              "copy",       "trash",       "person",   "logout",          "gauge",         "megaphone"}) {
            const QByteArray svg = glyphSvg(name, QColor(0x20, 0x40, 0x60, 0x80));
            // The colour is written as rgb(32,64,96) for 0x20, 0x40 and 0x60, and the alpha 0x80
            // as an opacity beginning 0.50, since 128/255 is about 0.502.
            QVERIFY2(svg.contains("rgb(32,64,96)") && svg.contains("opacity=\"0.50"), name);
            // QSvgRenderer must accept the generated document for every name in the list.
            QVERIFY2(QSvgRenderer(svg).isValid(), name);
        }
    }
};

QTEST_MAIN(ImageProvidersTest)
#include "test_image_providers.moc"
