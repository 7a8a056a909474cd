#pragma once

#include "backend/supabase/SessionStore.h"

#include <memory>

namespace lumack::backend {

/// The preferred store (the secret service) while it answers, else the fallback (the owner-only
/// file). The first operation decides for the life of the object: if the preferred store fails
/// it, every operation goes to the fallback from then on, and one diagnostic line says that the
/// record is kept unencrypted and where. While the preferred store is used, a record an earlier
/// run left in the fallback moves into it.
class SessionStoreWithFallback final : public SessionStore
{
public:
    SessionStoreWithFallback(std::unique_ptr<SessionStore> preferred, std::unique_ptr<SessionStore> fallback);
    ~SessionStoreWithFallback() override;

    struct Peek
    {
        std::optional<QByteArray> record;
        QString location; ///< where the record is; without one, where the next write would go
    };

    /// Reads without changing anything (no choice made, nothing moved): the preferred store's
    /// record, else the fallback's. For reports about the stored session.
    QCoro::Task<Peek> peek();

    /// The chosen store's location; before the first operation, the preferred one's.
    QString location() const override;
    QCoro::Task<std::optional<QByteArray>> read() override;
    QCoro::Task<void> write(QByteArray record) override;
    QCoro::Task<void> remove() override;

private:
    enum class Choice { Undecided, Preferred, Fallback };

    void fallBack(const QString &reason);
    QCoro::Task<std::optional<QByteArray>> readPreferred();

    std::unique_ptr<SessionStore> m_preferred;
    std::unique_ptr<SessionStore> m_fallback;
    Choice m_choice = Choice::Undecided;
};

} // namespace lumack::backend
