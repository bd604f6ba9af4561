#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <optional>

#include "core/clock.h"
#include "core/observable.h"
#include "logs/log_entry.h"

// The text with every ANSI colour sequence (ESC "[" digits and semicolons "m") removed.
QString stripAnsi(const QString& text);

// The in-memory log of the client and the tunnel core: the most recent 500 entries, oldest first.
// Every operation that changes the list notifies exactly once, after the change.
class LogService : public Observable {
    Q_OBJECT
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY changed)

public:
    static constexpr int kCapacity = 500;

    explicit LogService(Clock& clock = Clock::system(), QObject* parent = nullptr);

    // A client message, stored exactly as given.
    void add(const QString& message, LogLevel level = LogLevel::info);
    // A tunnel-core line: trimmed, its level `level` when given (the core named it), else derived from
    // the level words it holds, and its prefix (elapsed-seconds or timestamp shape) cut off. A blank line
    // is ignored.
    void addSingboxLine(const QString& line, std::optional<LogLevel> level = std::nullopt);

    // A copy of the entries, oldest first; later changes do not show in it.
    QList<LogEntry> logs() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    int count() const { return static_cast<int>(entries_.size()); }

    void clear();

    // The whole log as one text for the clipboard: a header naming the application and the operating
    // system, "\n---\n", then one "[time] message" line per entry without colour sequences.
    // (Named so because `export` is a C++ keyword.)
    Q_INVOKABLE QString exportText() const;

private:
    friend QString stripAnsi(const QString& text);

    static LogLevel _parseSingboxLevel(const QString& plain);
    static QString _stripSingboxPrefix(const QString& raw, const QString& plain);
    void _store(LogEntry entry);
    QString _timeText();

    static const QRegularExpression ansiRe_;

    Clock& clock_;
    QList<LogEntry> entries_;
    // Formatting the local time costs more than the rest of storing a line; within one second of
    // wall time the text is reused.
    qint64 timeTextSecond_ = -1;
    QString timeText_;
};
