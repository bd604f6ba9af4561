/*
 * Renders one log entry as an HTML paragraph for the log view, built from a semibold time prefix
 * and either ANSI-coloured runs or a single span in the colour of its level.
 */
#include "logs/log_row_text.h"

#include <QFont>
#include <QFontInfo>
#include <QStringList>

#include "logs/ansi_parser.h"
#include "theme/app_theme.h"

namespace {

// Text as a span of the paragraph: escaped, runs of spaces and line breaks kept as they are.
QString span(const QString& text, const QColor& color, bool semiBold) {
    // Escaping the text keeps markup-like log content from being read as HTML; the pre-wrap on the
    // enclosing div keeps spacing and line breaks. Weight is 600 for semibold, 400 otherwise.
    return QStringLiteral("<span style=\"color:%1;font-weight:%2\">%3</span>")
        .arg(color.name(), semiBold ? QStringLiteral("600") : QStringLiteral("400"), text.toHtmlEscaped());
}

}  // namespace

// Info, and any level not listed, falls through to the primary text colour.
QColor LogRowText::levelColor(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return AppTheme::error();
        case LogLevel::warn:
            return AppTheme::warning();
        case LogLevel::debug:
            return AppTheme::hint();
        case LogLevel::info:
            break;
    }
    return AppTheme::primaryText();
}

QString LogRowText::fontFamily() {
    // Resolved once per process; QFontInfo reports the font actually matched, so a name that falls
    // back to a proportional face is passed over.
    static const QString family = [] {
        for (const char* candidate : {"monospace", "Menlo", "Courier New", "Courier"}) {
            const QFontInfo resolved{QFont(candidate)};
            if (resolved.fixedPitch()) return resolved.family();
        }
        // Used when no candidate resolves to a fixed-pitch face, whether or not Courier itself
        // does.
        return QStringLiteral("Courier");
    }();
    return family;
}

QString LogRowText::richText(const LogEntry& entry) {
    QString html = QStringLiteral("<div style=\"white-space:pre-wrap\">");
    html += span(u'[' + entry.time + QStringLiteral("] "), AppTheme::secondaryText(), true);
    // With ANSI sequences, the message takes the sequences' colours in regular weight and its
    // level colour is ignored.
    if (entry.hasAnsi) {
        for (const AnsiSpan& part : AnsiParser::parse(entry.message))
            html += span(part.text, QColor::fromRgba(part.color), false);
    } else {
        html += span(entry.message, levelColor(entry.level), levelIsSemiBold(entry.level));
    }
    html += QStringLiteral("</div>");
    return html;
}
