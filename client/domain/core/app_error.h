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

private:
    QString message_;
};
