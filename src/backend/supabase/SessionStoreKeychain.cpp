#include "backend/supabase/SessionStoreKeychain.h"

#include "backend/BackendError.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

namespace lumack::backend {

namespace {

/// Runs `job` to its end; the job is not deleted by itself.
QCoro::Task<void> finish(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

} // namespace

SessionStoreKeychain::SessionStoreKeychain(QString service, QString key)
    : m_service(std::move(service))
    , m_key(std::move(key))
{ }

QString SessionStoreKeychain::location() const
{
    return QStringLiteral("the Secret Service (item \"%1\" of \"%2\")").arg(m_key, m_service);
}

QCoro::Task<std::optional<QByteArray>> SessionStoreKeychain::read()
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(m_key);
    co_await finish(job);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw BackendError(
            BackendError::Kind::Storage, QStringLiteral("Cannot read %1: %2").arg(location(), job.errorString()));
    co_return job.binaryData();
}

QCoro::Task<void> SessionStoreKeychain::write(QByteArray record)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(m_key);
    job.setBinaryData(record);
    co_await finish(job);
    if (job.error() != QKeychain::NoError)
        throw BackendError(
            BackendError::Kind::Storage, QStringLiteral("Cannot write %1: %2").arg(location(), job.errorString()));
}

QCoro::Task<void> SessionStoreKeychain::remove()
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(m_key);
    co_await finish(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw BackendError(
            BackendError::Kind::Storage, QStringLiteral("Cannot remove %1: %2").arg(location(), job.errorString()));
}

} // namespace lumack::backend
