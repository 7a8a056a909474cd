#pragma once

#include "backend/supabase/SessionStore.h"

namespace lumack::backend {

/// The record in a plain file readable and writable by its owner only, replaced atomically on
/// every write (a crash leaves the old record or the new one). Unencrypted: the fallback where no
/// secret service answers.
class SessionStoreFile final : public SessionStore
{
public:
    explicit SessionStoreFile(QString path);

    QString location() const override { return m_path; }
    QCoro::Task<std::optional<QByteArray>> read() override;
    QCoro::Task<void> write(QByteArray record) override;
    QCoro::Task<void> remove() override;

private:
    QString m_path;
};

} // namespace lumack::backend
