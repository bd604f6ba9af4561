#pragma once

#include <QString>
#include <stdexcept>

// The error operations raise. It carries the message text that services turn into state and a console
// line at their boundary.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}

    const QString& message() const { return message_; }

    // The text of any raised error as console lines and screens show it: an AppError's message (what()
    // holds it in UTF-8), or what a library's exception says.
    static QString textOf(const std::exception& error) { return QString::fromUtf8(error.what()); }

private:
    QString message_;
};
