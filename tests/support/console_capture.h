#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "core/console.h"

// Collects every console line and every Qt log message while it lives (both still reach standard error).
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const { return lines_; }
    bool contains(const QString& line) const { return lines_.contains(line); }
    // Lines starting with `prefix`.
    QStringList startingWith(const QString& prefix) const;
    void clear() { lines_.clear(); }

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QStringList lines_;
    ConsoleSink previousSink_;
    QtMessageHandler previousHandler_;
};
