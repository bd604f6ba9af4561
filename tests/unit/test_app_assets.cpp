/*
 * Checks the assets shipped with the application. Compiled rule sets must decode to the same rules
 * as their text source lists and route sample names and addresses as expected. Every inferable
 * flag code and every flag file must have a 64 x 48 picture, and icons must have their sizes and
 * alpha channels. The tray icons must differ by colour, the bundled Sora styles must register, and
 * mixed Chinese and Latin text must get real glyphs. A missing asset must raise an AppError naming
 * its key. shippedRuleSet is the shared path from an asset key through loadAsset to
 * ruleset::decodeSrs.
 */
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include "core/app_error.h"
#include "platform/app_assets.h"
#include "platform/font_assets.h"
#include "source_list.h"
#include "srs_format.h"

namespace {

// loadAsset throws AppError for a missing key, as the last test shows, so an absent rule set fails
// the calling test instead of decoding empty bytes.
ruleset::RuleSet shippedRuleSet(const QString& name) {
    const QByteArray bytes = loadAsset("assets/rule-sets/" + name + ".srs");
    // decodeSrs takes a std::uint8_t vector, so the QByteArray's bytes are copied into one.
    return ruleset::decodeSrs(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

class AppAssetsTest : public QObject {
    Q_OBJECT

private slots:
    void shippedRuleSetsHoldTheirSourceLists_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("addresses") << "geoip-cn";
        QTest::newRow("names") << "geosite-cn";
    }
    void shippedRuleSetsHoldTheirSourceLists() {
        // Builds that take their rule sets from a directory skip this test, since it compares the
        // compiled asset against the .txt source in the source tree.
        if (!TUNVEXA_SHIPS_COMPILED_RULE_SETS) QSKIP("this build ships rule sets from TUNVEXA_RULE_SETS_DIR");
        QFETCH(QString, name);
        QFile source(QString(TUNVEXA_SOURCE_DIR) + "/assets/rule-sets/" + name + ".txt");
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The decoded binary set must equal the set parsed from the text source list.
        QVERIFY(shippedRuleSet(name) == ruleset::parseSourceList(source.readAll().toStdString()));
    }

    void shippedRuleSetsSendChinaDirect_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("direct");
        for (const char* name :
             {"baidu.com", "www.qq.com", "www.gov.cn", "item.taobao.com", "api.bilibili.com"})
            QTest::newRow(name) << name << true;
        for (const char* name : {"google.com", "www.youtube.com", "github.com", "cn.example.org"})
            QTest::newRow(name) << name << false;
        for (const char* address : {"114.114.114.114", "223.5.5.5", "180.76.76.76", "2400:3200::1"})
            QTest::newRow(address) << address << true;
        for (const char* address : {"8.8.8.8", "1.1.1.1", "2001:4860:4860::8888"})
            QTest::newRow(address) << address << false;
    }
    void shippedRuleSetsSendChinaDirect() {
        QFETCH(QString, destination);
        QFETCH(bool, direct);
        // Static locals decode each rule set once for all rows of the data table.
        static const ruleset::RuleSet names = shippedRuleSet("geosite-cn");
        static const ruleset::RuleSet addresses = shippedRuleSet("geoip-cn");
        // A destination that parses as an IP address is matched against the address set, and
        // anything else against the name set. For example, "2400:3200::1" is tested as an address
        // and "cn.example.org" as a name.
        const auto address = ruleset::IpAddress::parse(destination.toStdString());
        QCOMPARE(
            address ? addresses.matchesAddress(*address) : names.matchesDomain(destination.toStdString()),
            direct);
    }

    // Every code the server-name inference can give, and the fallback code of unrecognised names.
    void everyInferableFlagCodeHasAPicture_data() {
        QTest::addColumn<QString>("code");
        // LOGOFLAG is the fallback code; lowercasing makes its key assets/flags/logoflag.png.
        for (const char* code :
             {"HK", "US", "GB", "TW", "JP", "SG", "KR", "DE", "FR", "AU", "CA",      "IN", "ID",
              "RU", "TR", "NL", "BR", "AR", "IT", "ES", "TH", "VN", "PH", "MY",      "IE", "CH",
              "SE", "NO", "DK", "FI", "PL", "CZ", "AT", "BE", "PT", "RO", "UA",      "AE", "IL",
              "SA", "MX", "CL", "CO", "NZ", "ZA", "EG", "NG", "KZ", "PK", "LOGOFLAG"})
            QTest::newRow(code) << code;
    }
    void everyInferableFlagCodeHasAPicture() {
        QFETCH(QString, code);
        const QString key = "assets/flags/" + code.toLower() + ".png";
        QVERIFY2(assetExists(key), qPrintable(key));
        QCOMPARE(QImage(assetPath(key)).size(), QSize(64, 48));
    }

    void flagsAreDrawnForTheFlagBox() {
        // Lists every file in the flags folder, so this checks all pictures, not only the
        // inferable codes.
        const QStringList flags = QDir(assetPath("assets/flags")).entryList(QDir::Files);
        QVERIFY(flags.size() > 100);
        for (const QString& name : flags) {
            QVERIFY2(name == name.toLower() && name.endsWith(".png"), qPrintable(name));
            // 4:3 at twice the 32 x 24 box, with transparent rounded corners.
            const QImage image(assetPath("assets/flags/" + name));
            QCOMPARE(image.size(), QSize(64, 48));
            // The corner pixel (0, 0) must be transparent and the centre (32, 24) opaque.
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(qAlpha(image.pixel(32, 24)), 255);
        }
        // A code without a picture is left to the letters of the flag box.
        QVERIFY(!assetExists("assets/flags/xx.png"));
    }

    void pictures_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QSize>("size");
        QTest::newRow("logo") << "assets/icons/logo.png" << QSize(240, 240);
        // Each digit 0 to 9 adds a 96 x 96 row named by its key.
        for (int digit = 0; digit <= 9; ++digit) {
            const QString key = QString("assets/icons/digit_%1.png").arg(digit);
            QTest::newRow(qPrintable(key)) << key << QSize(96, 96);
        }
        QTest::newRow("tray connected") << "assets/tray/icon.png" << QSize(64, 64);
        QTest::newRow("tray disconnected") << "assets/tray/icon_disconnected.png" << QSize(64, 64);
    }
    void pictures() {
        QFETCH(QString, key);
        QFETCH(QSize, size);
        const QImage image(assetPath(key));
        QCOMPARE(image.size(), size);
        QVERIFY(image.hasAlphaChannel());
    }

    void trayIconsTellTheStatesApart() {
        const QImage connected(assetPath("assets/tray/icon.png"));
        const QImage disconnected(assetPath("assets/tray/icon_disconnected.png"));
        // The shield's body: brand blue when connected, grey otherwise.
        QCOMPARE(QColor(connected.pixel(32, 22)), QColor(0x36, 0x9B, 0xD7));
        const QColor grey = disconnected.pixel(32, 22);
        // Zero saturation means grey, without fixing how light the grey is.
        QCOMPARE(grey.saturation(), 0);
    }

    void bundledTypefaceRegisters() {
        // Three fonts are registered, one for each style checked below.
        QCOMPARE(loadBundledFonts(), 3);
        const QStringList styles = QFontDatabase::styles("Sora");
        for (const char* style : {"Regular", "SemiBold", "Bold"}) QVERIFY2(styles.contains(style), style);
        QCOMPARE(QFontInfo(QFont("Sora")).family(), "Sora");
    }

    // The Chinese texts of the screens must not fall to empty boxes: the glyphs Sora lacks come from a
    // fallback font of the platform.
    void chineseTextFindsGlyphs() {
        // Called again only to make sure Sora is registered; the count is not checked here.
        loadBundledFonts();
        QTextLayout layout("连接服务器 Connect", QFont("Sora"));
        layout.beginLayout();
        // A single line lays out the whole string, so glyphRuns covers every character. At least
        // two runs are expected because the Chinese part uses another font.
        layout.createLine();
        layout.endLayout();
        const auto runs = layout.glyphRuns();
        QVERIFY(runs.size() >= 2);
        for (const QGlyphRun& run : runs) {
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY2(glyph != 0, qPrintable("missing glyph in " + run.rawFont().familyName()));
        }
    }

    void missingAssetIsAnErrorNamingIt() {
        // assetUrl maps a key to a qrc: URL under the resource root.
        QCOMPARE(assetUrl("assets/flags/jp.png"), QUrl("qrc:/assets/flags/jp.png"));
        // A non-image asset such as the font licence text must load with content.
        QVERIFY(!loadAsset("assets/fonts/OFL.txt").isEmpty());
        try {
            loadAsset("assets/rule-sets/missing.srs");
            // This line is reached only if loadAsset returns instead of throwing.
            QFAIL("no error raised");
        } catch (const AppError& error) {
            QCOMPARE(error.message(), "Asset not found: assets/rule-sets/missing.srs");
        }
    }
};

QTEST_MAIN(AppAssetsTest)
#include "test_app_assets.moc"
