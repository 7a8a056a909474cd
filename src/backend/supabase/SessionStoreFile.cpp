#include "backend/supabase/SessionStoreFile.h"

#include "backend/BackendError.h"
#include "signals/AtomicFile.h"

#include <QFile>

namespace lumack::backend {

namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;

[[noreturn]] void storageFailure(const QString &what, const QString &path, const QString &reason)
{
    throw BackendError(BackendError::Kind::Storage, QStringLiteral("Cannot %1 %2: %3").arg(what, path, reason));
}

} // namespace

SessionStoreFile::SessionStoreFile(QString path)
    : m_path(std::move(path))
{ }

QCoro::Task<std::optional<QByteArray>> SessionStoreFile::read()
{
    QFile file(m_path);
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        storageFailure(QStringLiteral("read"), m_path, file.errorString());
    // A file others may read no longer keeps the record secret: narrow it before trusting it.
    if ((file.permissions() & ~(kOwnerOnly | QFile::ReadUser | QFile::WriteUser)) != 0)
        file.setPermissions(kOwnerOnly);
    co_return file.readAll();
}

QCoro::Task<void> SessionStoreFile::write(QByteArray record)
{
    if (QString problem; !signals::replaceFileAtomically(m_path, record, &problem))
        throw BackendError(BackendError::Kind::Storage, QStringLiteral("Cannot keep the session: ") + problem);
    co_return;
}

QCoro::Task<void> SessionStoreFile::remove()
{
    QFile file(m_path);
    if (file.exists() && !file.remove())
        storageFailure(QStringLiteral("remove"), m_path, file.errorString());
    co_return;
}

} // namespace lumack::backend
