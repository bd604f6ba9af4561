#pragma once

#include <QtGui/qrgb.h>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <optional>

// A run of log text and the foreground colour it is drawn in (opaque ARGB).
struct AnsiSpan {
    QString text;
    QRgb color;

    bool operator==(const AnsiSpan&) const = default;
};

// Turns a log message holding ANSI colour sequences into coloured text runs. Only foreground colours
// are understood (single standard or bright codes and the 256-colour form "38;5;n"); every other
// effect is dropped and the sequences themselves never reach the text.
class AnsiParser {
public:
    AnsiParser() = delete;

    // Colour of text before any colour sequence, or after a reset.
    static constexpr QRgb kDefaultColor = 0xFF777777;

    static QList<AnsiSpan> parse(const QString& text);

private:
    friend class AnsiParserTest;

    // The colour one whole sequence (ESC "[" ... "m") sets, or none when it sets no known colour.
    static std::optional<QRgb> _parseCode(QStringView sequence);
    // A colour of the 256-colour palette; indexes outside it give light grey.
    static QRgb _color256(qint64 index);

    static const QRegularExpression ansiPattern_;
};
