/*
 * Tests the ANSI colour parser at three levels. parse splits text into coloured spans, _parseCode
 * reads one escape sequence into a colour or none, and _color256 maps a 256-colour index to an
 * ARGB value. Test strings write the escape byte as "ESC", and withEscapes substitutes 0x1B before
 * parsing. describe renders spans as text@RRGGBB joined by "|", adding "!" to any colour that is
 * not fully opaque.
 */
#include <QtTest>

#include "logs/ansi_parser.h"

namespace {
QString withEscapes(QString text) {
    // replace changes the by-value copy in place, so every "ESC" becomes the single 0x1B
    // character.
    return text.replace("ESC", QChar(0x1B));
}

// Spans written as "text@RRGGBB|text@RRGGBB"; every colour is opaque.
QString describe(const QList<AnsiSpan>& spans) {
    QStringList parts;
    for (const auto& span : spans)
        parts << span.text + "@" +
                     QString::number(span.color & 0xFFFFFF, 16).rightJustified(6, '0').toUpper() +
                     (qAlpha(span.color) == 255 ? "" : "!");
    return parts.join('|');
}
}  // namespace

class AnsiParserTest : public QObject {
    Q_OBJECT

private slots:
    // A colour set by a sequence lasts until a reset or another recognised colour; unrecognised
    // codes such as 1 or 44 keep the current colour. Uncoloured text comes out as 777777, and the
    // text between two sequences forms one span.
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spans");
        QTest::newRow("plain text") << "hello"
                                    << "hello@777777";
        QTest::newRow("empty text") << ""
                                    << "";
        QTest::newRow("standard colour") << "ESC[32mready"
                                         << "ready@4CAF50";
        QTest::newRow("reset") << "ESC[31mA ESC[0mB"
                               << "A @E53935|B@777777";
        QTest::newRow("combined codes ignored") << "ESC[1;31mx"
                                                << "x@777777";
        QTest::newRow("256 cube") << "ESC[38;5;208mx"
                                  << "x@FF6600";
        // Index 300 lies outside 0 to 255, so the out-of-range colour BDBDBD applies, the same
        // value as standard index 7.
        QTest::newRow("256 out of range") << "ESC[38;5;300mx"
                                          << "x@BDBDBD";
        QTest::newRow("256 bright index") << "ESC[38;5;9mx"
                                          << "x@EF5350";
        QTest::newRow("unknown code keeps colour") << "ESC[33ma ESC[1mb ESC[39mc"
                                                   << "a @FF9800|b @FF9800|c@FF9800";
        QTest::newRow("empty sequence keeps colour") << "ESC[94ma ESC[mb"
                                                     << "a @42A5F5|b@42A5F5";
        // Adjacent sequences produce no empty spans: only "x" remains, coloured by the later code
        // 36.
        QTest::newRow("sequences at the edges and adjacent") << "ESC[31mESC[36mxESC[0mESC[0m"
                                                             << "x@00BCD4";
        QTest::newRow("reset at start") << "ESC[0mx"
                                        << "x@777777";
        QTest::newRow("background ignored") << "ESC[31mESC[44mx"
                                            << "x@E53935";
        // A sequence that does not end in 'm' stays in the text, escape byte included.
        QTest::newRow("other escapes are text") << "ESC[2Jx"
                                                << "\x1B[2Jx@777777";
        QTest::newRow("tunnel core line") << "ESC[36mINFOESC[0m[0012] ESC[38;5;45m[42 3ms]ESC[0m dns: ok"
                                          << "INFO@00BCD4|[0012] @777777|[42 3ms]@00CCFF| dns: ok@777777";
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(QString, spans);
        QCOMPARE(describe(AnsiParser::parse(withEscapes(text))), spans);
    }

    void parseCode_data() {
        QTest::addColumn<QString>("sequence");
        // -1 stands for _parseCode returning no value.
        QTest::addColumn<qint64>("color");  // -1: none
        QTest::newRow("empty body") << "ESC[m" << qint64(-1);
        QTest::newRow("zero") << "ESC[0m" << qint64(-1);
        QTest::newRow("black") << "ESC[30m" << qint64(0xFF1A1A1A);
        QTest::newRow("white") << "ESC[37m" << qint64(0xFFBDBDBD);
        QTest::newRow("bright black") << "ESC[90m" << qint64(0xFF757575);
        QTest::newRow("bright white") << "ESC[97m" << qint64(0xFFEEEEEE);
        QTest::newRow("default colour") << "ESC[39m" << qint64(-1);
        QTest::newRow("bold") << "ESC[1m" << qint64(-1);
        QTest::newRow("background") << "ESC[41m" << qint64(-1);
        QTest::newRow("bright background") << "ESC[101m" << qint64(-1);
        QTest::newRow("256 background") << "ESC[48;5;1m" << qint64(-1);
        // Numbers after the 256-colour index are ignored, so 21 gives cube blue.
        QTest::newRow("256 extra numbers ignored") << "ESC[38;5;21;1m" << qint64(0xFF0000FF);
        // An empty index and an overflowing index both yield the colour of index 0.
        QTest::newRow("256 empty index") << "ESC[38;5;m" << qint64(0xFF1A1A1A);
        QTest::newRow("256 huge index") << "ESC[38;5;99999999999999999999m" << qint64(0xFF1A1A1A);
        QTest::newRow("two numbers") << "ESC[38;5m" << qint64(-1);
        QTest::newRow("leading zeros") << "ESC[031m" << qint64(0xFFE53935);
        // With two codes where the first is not 38, no colour results, just as in the "1;31" row
        // of parse.
        QTest::newRow("empty part counts as zero") << "ESC[;31m" << qint64(-1);
        QTest::newRow("too short") << "ESC[" << qint64(-1);
    }
    void parseCode() {
        QFETCH(QString, sequence);
        QFETCH(qint64, color);
        const auto parsed = AnsiParser::_parseCode(withEscapes(sequence));
        // An empty optional maps to -1 to match the column.
        QCOMPARE(parsed ? qint64(*parsed) : qint64(-1), color);
    }

    // The ranges are 0 to 7 standard, 8 to 15 bright, 16 to 231 cube, 232 to 255 grey, and BDBDBD
    // outside them. For index 208, 208 - 16 = 192 = 5*36 + 2*6 + 0, so the levels are red 5, green
    // 2, blue 0; at 0x33 per level that gives FF6600. For grey 255, 8 + 10*(255 - 232) = 238 =
    // 0xEE.
    void color256_data() {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("color");
        QTest::newRow("below range") << qint64(-1) << qint64(0xFFBDBDBD);
        QTest::newRow("above range") << qint64(256) << qint64(0xFFBDBDBD);
        QTest::newRow("standard 0") << qint64(0) << qint64(0xFF1A1A1A);
        QTest::newRow("standard 7") << qint64(7) << qint64(0xFFBDBDBD);
        QTest::newRow("bright 8") << qint64(8) << qint64(0xFF757575);
        QTest::newRow("bright 15") << qint64(15) << qint64(0xFFEEEEEE);
        QTest::newRow("cube start") << qint64(16) << qint64(0xFF000000);
        QTest::newRow("cube blue") << qint64(21) << qint64(0xFF0000FF);
        QTest::newRow("cube red") << qint64(196) << qint64(0xFFFF0000);
        QTest::newRow("cube orange") << qint64(208) << qint64(0xFFFF6600);
        QTest::newRow("cube end") << qint64(231) << qint64(0xFFFFFFFF);
        QTest::newRow("grey start") << qint64(232) << qint64(0xFF080808);
        QTest::newRow("grey end") << qint64(255) << qint64(0xFFEEEEEE);
    }
    void color256() {
        QFETCH(qint64, index);
        QFETCH(qint64, color);
        // The result is cast to qint64 so both sides of QCOMPARE have the same type.
        QCOMPARE(qint64(AnsiParser::_color256(index)), color);
    }
};

QTEST_GUILESS_MAIN(AnsiParserTest)
#include "test_ansi_parser.moc"
