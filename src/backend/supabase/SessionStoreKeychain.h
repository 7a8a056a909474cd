#pragma once

#include "backend/supabase/SessionStore.h"

namespace lumack::backend {

/// The record as one item of the desktop's secret store (the Secret Service on Linux), through
/// QtKeychain. Any failure other than a missing item (no secret service on the bus, a locked or
/// refused keyring) is thrown as a `Storage` error.
class SessionStoreKeychain final : public SessionStore
{
public:
    /// The item is found by `service` (the application's identifier) and `key`.
    SessionStoreKeychain(QString service, QString key);

    QString location() const override;
    QCoro::Task<std::optional<QByteArray>> read() override;
    QCoro::Task<void> write(QByteArray record) override;
    QCoro::Task<void> remove() override;

private:
    QString m_service;
    QString m_key;
};

} // namespace lumack::backend
