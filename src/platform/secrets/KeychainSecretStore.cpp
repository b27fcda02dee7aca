/*
 * Runs each read, write and removal as one QtKeychain job and suspends the coroutine until the job
 * has finished. makeJob() sets the job up, run() starts it and waits, and the caller then takes
 * the outcome from the job it still owns.
 */
#include "SecretStore.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace kalvoro::secrets {

namespace {

struct JobDeleter
{
    // Leaves the deletion to the event loop, as the job's own signal may still be on the stack
    // when its owner lets go.
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template <class J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <class J>
JobPtr<J> makeJob(const QString &service, const QString &name)
{
    JobPtr<J> job(new J(service));
    // By default a job deletes itself after finishing; here the error and data are read after
    // that, and JobPtr does the deleting.
    job->setAutoDelete(false);
    job->setKey(name);
    return job;
}

QCoro::Task<void> run(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::read(QString name)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, name);
    auto running = run(job.get());
    co_await running;
    // Starts as unavailable and stays so for any error other than a missing entry, so a refused
    // request is not taken for an absent secret.
    ReadResult result;
    if (job->error() == QKeychain::NoError)
        result = {Status::found, job->binaryData()};
    else if (job->error() == QKeychain::EntryNotFound)
        result.status = Status::notFound;
    co_return result;
}

QCoro::Task<bool> KeychainSecretStore::write(QString name, QByteArray secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, name);
    job->setBinaryData(secret);
    auto running = run(job.get());
    co_await running;
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString name)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, name);
    auto running = run(job.get());
    co_await running;
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

} // namespace kalvoro::secrets
