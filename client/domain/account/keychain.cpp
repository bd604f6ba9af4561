/*
 * Runs QtKeychain jobs as coroutines and maps their error codes onto the three outcomes that
 * callers test. Read, write and remove each build a job for the service name and key, then hand it
 * to the shared runner. The runner starts the job, waits for its finished signal and reads the
 * error and any text. Calls share only the service name, so they need no order.
 */
#include "account/keychain.h"

#include <qt6keychain/keychain.h>
#include <QCoro/QCoroSignal>
#include <memory>

namespace {

// Starts `job` and waits for its end. The job is owned here, not deleted by itself, so that its outcome
// can still be read after `finished`.
QCoro::Task<Keychain::Result> run(std::unique_ptr<QKeychain::Job> job) {
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    Keychain::Result result;
    switch (job->error()) {
        case QKeychain::NoError:
            result.outcome = Keychain::Outcome::done;
            // Only a read job carries text; after a successful write or remove the text stays
            // empty.
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job.get()))
                result.text = read->textData();
            break;
        case QKeychain::EntryNotFound:
            result.outcome = Keychain::Outcome::notFound;
            break;
        // Every other error code counts as unusable and keeps the job's own message for the
        // caller's fallback log.
        default:
            result.outcome = Keychain::Outcome::unavailable;
            result.error = job->errorString();
            break;
    }
    co_return result;
}

}  // namespace

QCoro::Task<Keychain::Result> Keychain::read(QString key) const {
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
    job->setKey(key);
    co_return co_await run(std::move(job));
}

QCoro::Task<Keychain::Result> Keychain::write(QString key, QString text) const {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
    job->setKey(key);
    job->setTextData(text);
    co_return co_await run(std::move(job));
}

QCoro::Task<Keychain::Result> Keychain::remove(QString key) const {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
    job->setKey(key);
    Result result = co_await run(std::move(job));
    // Removing an entry twice succeeds, while unavailable passes through unchanged.
    if (result.outcome == Outcome::notFound) result.outcome = Outcome::done;
    co_return result;
}
