#pragma once

#include <QColor>
#include <QString>

#include "logs/log_entry.h"

// One row of the log view as rich text: "[time] " in semibold secondary grey, then the message. A
// coloured tunnel-core line shows the colours of its own sequences in regular weight (the sequences
// never show); any other line shows its whole message in the colour of its level, semibold for
// warnings and errors.
class LogRowText {
public:
    LogRowText() = delete;

    static QString richText(const LogEntry& entry);

    static QColor levelColor(LogLevel level);
    // The monospaced face of the rows: the platform's "monospace", else Menlo, Courier New, Courier.
    static QString fontFamily();
    static bool levelIsSemiBold(LogLevel level) {
        return level == LogLevel::warn || level == LogLevel::error;
    }
};
