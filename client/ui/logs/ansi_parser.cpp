/*
 * Splits a log message into runs of text, each with the foreground colour set by the ANSI
 * sequences before it. Each run of text between matched sequences takes the current colour; an
 * exact reset returns to the default colour; any sequence without a known colour leaves the
 * current one unchanged.
 */
#include "logs/ansi_parser.h"

namespace {

// Indexed by the code minus 30 (or the 256-colour index 0 to 7); the bright table below by the
// code minus 90 (or the index minus 8).
constexpr QRgb kStandard[8] = {0xFF1A1A1A, 0xFFE53935, 0xFF4CAF50, 0xFFFF9800,
                               0xFF2196F3, 0xFF9C27B0, 0xFF00BCD4, 0xFFBDBDBD};
constexpr QRgb kBright[8] = {0xFF757575, 0xFFEF5350, 0xFF66BB6A, 0xFFFFCA28,
                             0xFF42A5F5, 0xFFAB47BC, 0xFF26C6DA, 0xFFEEEEEE};
// Returned by _color256 for any index outside 0 to 255.
constexpr QRgb kOutOfPalette = 0xFFBDBDBD;

// A part of a sequence's body as a number; anything unreadable (an empty part, too many digits)
// counts as 0.
qint64 numberOf(QStringView part) {
    bool ok = false;
    const qint64 value = part.toLongLong(&ok);
    return ok ? value : 0;
}

}  // namespace

// Matches only ESC "[" followed by digits and semicolons and a final "m"; an escape sequence of
// any other shape is not matched and stays in the text.
const QRegularExpression AnsiParser::ansiPattern_(QStringLiteral(R"((\x1B\[[0-9;]*m))"));

QList<AnsiSpan> AnsiParser::parse(const QString& text) {
    QList<AnsiSpan> spans;
    // No colour set yet and a reset are drawn alike, in the default colour.
    QRgb current = kDefaultColor;
    // Empty runs, such as those between two adjacent sequences, are skipped.
    const auto addRun = [&](qsizetype from, qsizetype to) {
        if (to > from) spans.append({text.mid(from, to - from), current});
    };
    qsizetype position = 0;
    for (auto it = ansiPattern_.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        addRun(position, match.capturedStart(0));
        const QStringView sequence = match.capturedView(0);
        // Only the exact form "ESC[0m" resets; "ESC[m" reaches _parseCode, gets no colour, and
        // leaves the current colour in place.
        if (sequence == QLatin1String("\x1B[0m"))
            current = kDefaultColor;
        else if (const auto color = _parseCode(sequence))
            current = *color;
        position = match.capturedEnd(0);
    }
    addRun(position, text.size());
    return spans;
}

std::optional<QRgb> AnsiParser::_parseCode(QStringView sequence) {
    if (sequence.size() < 3) return std::nullopt;
    // The body without the leading ESC "[" and the trailing "m", for example "38;5;196".
    const QStringView body = sequence.mid(2, sequence.size() - 3);
    if (body.isEmpty() || body == u"0") return std::nullopt;

    QList<qint64> numbers;
    for (const QStringView part : body.split(u';')) numbers.append(numberOf(part));

    // Numbers after the third are ignored, so "38;5;196;1" still selects index 196.
    if (numbers.size() >= 3 && numbers[0] == 38 && numbers[1] == 5) return _color256(numbers[2]);
    // A single code such as "31" selects kStandard[1]; a combination such as "1;31" matches no
    // rule and the colour stays unchanged.
    if (numbers.size() == 1 && numbers[0] >= 30 && numbers[0] <= 37) return kStandard[numbers[0] - 30];
    if (numbers.size() == 1 && numbers[0] >= 90 && numbers[0] <= 97) return kBright[numbers[0] - 90];
    return std::nullopt;
}

QRgb AnsiParser::_color256(qint64 index) {
    if (index < 0 || index > 255) return kOutOfPalette;
    if (index < 8) return kStandard[index];
    if (index < 16) return kBright[index - 8];
    // The 6×6×6 cube, at 51 per step on each channel: index 196 gives i = 180, so red 180/36 = 5 →
    // 255, green 0, blue 0.
    if (index < 232) {
        const int i = static_cast<int>(index) - 16;
        return qRgb(i / 36 * 51, i % 36 / 6 * 51, i % 6 * 51);
    }
    // The grey ramp for indexes 232 to 255: 232 gives 8, and 255 gives 8 + 23 × 10 = 238.
    const int grey = 8 + (static_cast<int>(index) - 232) * 10;
    return qRgb(grey, grey, grey);
}
