#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

// Waits `period` on a timer that `owner` owns. When the owner is destroyed first, the timer goes with it
// and the waiting coroutine is never resumed, so it cannot continue into an object that is gone.
[[nodiscard]] QCoro::Task<void> sleepOwnedBy(QObject& owner, std::chrono::milliseconds period);

// A running timer that calls `tick` in `context` every `period` until it is destroyed.
[[nodiscard]] std::unique_ptr<QTimer> startRepeating(QObject& context, std::chrono::milliseconds period,
                                                     std::function<void()> tick);
