#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>

#include "core/app_error.h"
#include "core/console.h"

// Starts an operation nobody waits for; its failure becomes a console line led by `prefix` (for
// example "[Tray] ") instead of vanishing.
template <typename T>
void detach(QCoro::Task<T> task, QString prefix) {
    [](QCoro::Task<T> running, QString prefix) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (const std::exception& e) {
            consoleLine(prefix + AppError::textOf(e));
        }
    }(std::move(task), std::move(prefix));
}
