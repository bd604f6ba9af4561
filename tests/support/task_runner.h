#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <optional>
#include <type_traits>

#include "core/app_error.h"

namespace task_runner_detail {

template <typename T>
QCoro::Task<std::optional<T>> capture(QCoro::Task<T> task, std::exception_ptr* error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
        co_return std::nullopt;
    }
}

inline QCoro::Task<bool> captureVoid(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    co_return true;
}

}  // namespace task_runner_detail

// Runs a task to its end in a nested event loop and gives its result, or rethrows what it raised.
// (QCoro::waitFor never returns when the task raises.)
template <typename T>
T runTask(QCoro::Task<T>&& task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(task_runner_detail::captureVoid(std::move(task), &error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result = QCoro::waitFor(task_runner_detail::capture(std::move(task), &error));
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

// The message of what a task raised, or a null text when it completed.
template <typename T>
QString raisedBy(QCoro::Task<T>&& task) {
    try {
        runTask(std::move(task));
    } catch (const std::exception& e) {
        return AppError::textOf(e);
    }
    return {};
}
