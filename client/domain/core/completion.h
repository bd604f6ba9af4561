#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <optional>

// A one-shot event that any number of coroutines may wait for, each with its own time limit: the
// pending result of an operation that was started and not awaited. Keep it in a shared_ptr held by
// every waiter so that it outlives their waits.
class Completion : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isDone() const { return done_; }

    void finish() {
        if (done_) return;
        done_ = true;
        emit finished();
    }

    // Completes when the event has happened or `limit` has passed; answers whether it has happened.
    [[nodiscard]] QCoro::Task<bool> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        if (!done_)
            co_await qCoro(this, &Completion::finished, limit.value_or(std::chrono::milliseconds(-1)));
        co_return done_;
    }

signals:
    void finished();

private:
    bool done_ = false;
};
