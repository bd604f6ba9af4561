#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The platform's keychain through QtKeychain (the Secret Service on Linux, the Keychain on macOS): one
// text per key under a service name. Every operation tells apart "done", "no such entry" and "the
// keychain cannot be used" (no service running, locked and not unlocked, refused), so that callers can
// fall back to a store of their own.
class Keychain {
public:
    enum class Outcome { done, notFound, unavailable };

    struct Result {
        Outcome outcome = Outcome::unavailable;
        // The stored text after a read that found it.
        QString text;
        // The keychain's own words when it could not be used.
        QString error;
    };

    explicit Keychain(QString service) : service_(std::move(service)) {}

    const QString& service() const { return service_; }

    [[nodiscard]] QCoro::Task<Result> read(QString key) const;
    [[nodiscard]] QCoro::Task<Result> write(QString key, QString text) const;
    // An absent entry counts as removed.
    [[nodiscard]] QCoro::Task<Result> remove(QString key) const;

private:
    QString service_;
};
