#pragma once

#include "backend/BackendError.h"
#include "backend/supabase/SessionStore.h"

#include <optional>

namespace lumack::test {

/// A session store in memory whose every operation fails with `failure` while one is set, as a
/// secret service that does not answer.
class FakeSessionStore final : public backend::SessionStore
{
public:
    QString location() const override { return QStringLiteral("memory"); }
    QCoro::Task<std::optional<QByteArray>> read() override
    {
        failIfAsked();
        co_return std::optional<QByteArray>(record); // a copy: co_return moves from lvalues
    }
    QCoro::Task<void> write(QByteArray bytes) override
    {
        failIfAsked();
        record = std::move(bytes);
        co_return;
    }
    QCoro::Task<void> remove() override
    {
        failIfAsked();
        record.reset();
        co_return;
    }

    std::optional<QByteArray> record;
    std::optional<backend::BackendError> failure;

private:
    void failIfAsked() const
    {
        if (failure)
            throw *failure;
    }
};

} // namespace lumack::test
