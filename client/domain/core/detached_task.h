#pragma once

#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QString>
#include <exception>

#include "core/app_error.h"
#include "core/log_categories.h"

// Starts an operation nobody waits for; its failure becomes a warning of `category` led by `prefix`
// (for example "[Tray] ") instead of vanishing. Categories live as long as the program.
template <typename T>
void detach(QCoro::Task<T> task, const QLoggingCategory& category, QString prefix) {
    [](QCoro::Task<T> running, const QLoggingCategory& category, QString prefix) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (const std::exception& e) {
            qCWarning(category).noquote() << prefix + AppError::textOf(e);
        }
    }(std::move(task), category, std::move(prefix));
}
