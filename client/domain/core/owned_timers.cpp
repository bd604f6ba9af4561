/*
 * Timer helpers: a coroutine sleep whose timer dies with its owner, and a repeating timer owned by
 * the caller.
 */
#include "core/owned_timers.h"

#include <QCoro/QCoroTimer>
#include <QPointer>

QCoro::Task<void> sleepOwnedBy(QObject& owner, std::chrono::milliseconds period) {
    QPointer<QTimer> timer = new QTimer(&owner);
    timer->setSingleShot(true);
    timer->start(period);
    co_await timer.get();
    // Deleted after firing so that repeated sleeps do not pile up timers under the owner.
    delete timer.get();
}

std::unique_ptr<QTimer> startRepeating(QObject& context, std::chrono::milliseconds period,
                                       std::function<void()> tick) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(period);
    // Passing context as the receiver makes tick run in its thread and stops the ticks once
    // context is destroyed.
    QObject::connect(timer.get(), &QTimer::timeout, &context, std::move(tick));
    timer->start();
    return timer;
}
