#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "core/app_error.h"

namespace coro_errors_detail {
template <typename T>
QCoro::Task<std::optional<QString>> catching(QCoro::Task<T> task) {
    std::optional<QString> message;
    try {
        co_await task;
    } catch (const AppError& error) {
        message = error.message();
    }
    co_return message;
}
}  // namespace coro_errors_detail

// Runs `task` to its end on a nested event loop and answers the message of the AppError it raised, or
// nothing. (QCoro::waitFor never returns when the task raises.)
template <typename T>
std::optional<QString> errorRaisedBy(QCoro::Task<T> task) {
    return QCoro::waitFor(coro_errors_detail::catching(std::move(task)));
}
