#pragma once

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <chrono>

// Waits until `predicate` holds, looking every 50 ms; false when `limit` passed first.
template <typename Predicate>
QCoro::Task<bool> waitUntil(Predicate predicate, std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    while (!predicate()) {
        if (waited.elapsed() >= limit.count()) co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(50));
    }
    co_return true;
}
