#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace lumack::backend {

/// Keeps one secret record (the client's stored session) between runs of the application.
///
/// Each operation throws `BackendError` of kind `Storage` when the place cannot be read or
/// written; its description names the place and the reason, never the record. Main thread only;
/// the caller does not overlap operations on one store.
class SessionStore
{
public:
    virtual ~SessionStore() = default;

    /// Where the record is kept, for people: e.g. "the Secret Service (item …)" or a file path.
    virtual QString location() const = 0;
    /// The record; nothing when none is kept.
    virtual QCoro::Task<std::optional<QByteArray>> read() = 0;
    virtual QCoro::Task<void> write(QByteArray record) = 0;
    /// Forgets the record; nothing happens when there is none.
    virtual QCoro::Task<void> remove() = 0;
};

/// Keeps nothing: every read finds no record. For clients whose session lasts as long as the
/// process.
class NullSessionStore final : public SessionStore
{
public:
    QString location() const override { return QStringLiteral("nowhere (this process only)"); }
    QCoro::Task<std::optional<QByteArray>> read() override { co_return std::nullopt; }
    QCoro::Task<void> write(QByteArray) override { co_return; }
    QCoro::Task<void> remove() override { co_return; }
};

} // namespace lumack::backend
