#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// Severity of a log entry; the log view colours entries by this order.
enum class LogLevel { debug, info, warn, error };

// One stored line of the in-app log. Entries are never changed after they are stored; readers get
// copies of the list and share the entries' texts.
struct LogEntry {
    // Local wall-clock time of storing, "HH:MM:SS".
    QString time;
    // The line as stored; may hold ANSI colour sequences.
    QString message;
    LogLevel level = LogLevel::info;
    // True only for tunnel-core lines whose stored message still holds a colour sequence.
    bool hasAnsi = false;

    bool operator==(const LogEntry&) const = default;
};
Q_DECLARE_TYPEINFO(LogEntry, Q_RELOCATABLE_TYPE);

// A line on its way to the log, with the level its source gave it; without one the log store derives it
// from the level words the line holds. Converts both ways with its text, so that a callback that only
// wants the text takes it as a QString.
struct LogLine {
    LogLine(QString text = {}, std::optional<LogLevel> level = std::nullopt)
        : text(std::move(text)), level(level) {}
    operator const QString&() const { return text; }

    QString text;
    std::optional<LogLevel> level;
};
