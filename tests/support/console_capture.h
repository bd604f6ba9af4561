#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every log message while it lives, as the console shows the client's own (the message alone,
// which leads with its component prefix); each still reaches the handler installed before.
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
    QtMessageHandler previousHandler_;
};
