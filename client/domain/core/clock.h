#pragma once

#include <QDateTime>
#include <QElapsedTimer>

// Wall time and a monotonic stopwatch behind one injectable object, so that cache ages, quota days,
// the resume refresh and speeds are tested without waiting.
class Clock {
public:
    virtual ~Clock() = default;

    // Current local wall-clock time.
    virtual QDateTime now() const = 0;
    // Milliseconds on a monotonic scale with an arbitrary origin.
    virtual qint64 monotonicMs() const = 0;
    // Wall time as milliseconds since the Unix epoch. Cheaper than `now` (no time-zone conversion),
    // for callers that only need to notice that the time moved on.
    virtual qint64 epochMs() const { return now().toMSecsSinceEpoch(); }

    // The real clock, shared by the whole process.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    SystemClock() { started_.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override { return started_.elapsed(); }
    qint64 epochMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

private:
    QElapsedTimer started_;
};

// A clock that moves only when told; for tests and benchmarks.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::currentDateTime()) : now_(std::move(start)) {}
    QDateTime now() const override { return now_; }
    qint64 monotonicMs() const override { return monotonic_; }

    void setNow(const QDateTime& t) { now_ = t; }
    void advanceMs(qint64 ms) {
        now_ = now_.addMSecs(ms);
        monotonic_ += ms;
    }

private:
    QDateTime now_;
    qint64 monotonic_ = 0;
};
