#pragma once

#include <QtGlobal>
#include <memory>

// A count of runs where a later run makes every earlier one obsolete: the engine's starts and stops, a
// round of traffic polling, a process monitor. An operation keeps the token of the run it belongs to and,
// after every wait, gives up once the token is overtaken.
class Generation {
public:
    class Token {
    public:
        // True once a later run has begun, or once the count itself is gone (its owner was destroyed
        // while the operation waited), so that the operation touches nothing of its owner any more.
        bool overtaken() const {
            const auto count = count_.lock();
            return !count || *count != value_;
        }

    private:
        friend class Generation;
        Token(std::weak_ptr<const quint64> count, quint64 value) : count_(std::move(count)), value_(value) {}

        std::weak_ptr<const quint64> count_;
        quint64 value_;
    };

    Generation() = default;
    Generation(const Generation&) = delete;
    Generation& operator=(const Generation&) = delete;

    // Begins a new run and answers its token; every earlier token is overtaken from now on.
    Token advance() {
        ++*count_;
        return current();
    }
    // The token of the run in progress.
    Token current() const { return Token(count_, *count_); }

private:
    std::shared_ptr<quint64> count_ = std::make_shared<quint64>(0);
};
