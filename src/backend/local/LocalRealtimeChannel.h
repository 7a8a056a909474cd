#pragma once

#include "backend/BackendClient.h"
#include "backend/local/LocalTableSchema.h"

#include <QList>
#include <QPointer>
#include <QVariant>

namespace lumack::backend {

namespace local {

/// Announces the row changes one LocalBackend has committed. Lives on the backend's thread.
class ChangeFeed final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Emits each of `changes` as `committed` on a later turn of this object's event loop, so that
    /// listeners never run inside the write that made the change.
    void publish(QList<RealtimeChange> changes);

Q_SIGNALS:
    void committed(const lumack::backend::RealtimeChange &change);
};

} // namespace local

/// A realtime channel of the embedded store: it sees the inserts and updates made through the
/// LocalBackend that created it (no other process, no deletes). Owned by its callers through the
/// shared pointer the backend returns; it may outlive the backend and then stays silent. A
/// listener may let go of the last pointer while handling a change: nothing of the channel is
/// touched after `changeReceived` returns.
class LocalRealtimeChannel final : public RealtimeChannel
{
    Q_OBJECT
public:
    LocalRealtimeChannel(QString name, local::ChangeFeed *feed);

    QString name() const override { return m_name; }
    /// Registrations take effect at the next `subscribe`.
    void listen(RealtimeChange::Type type, const QString &schema, const QString &table,
        std::optional<RowFilter> filter) override;
    /// Throws `BackendError` (Invalid) for a registration of an unknown schema, table or column,
    /// or with a filter other than Eq; changes then do not arrive.
    QCoro::Task<void> subscribe() override;
    QCoro::Task<void> unsubscribe() override;

private:
    struct Registration
    {
        RealtimeChange::Type type;
        QString schema;
        QString table;
        std::optional<RowFilter> filter;
    };
    struct Binding
    {
        RealtimeChange::Type type;
        const local::TableSpec *table = nullptr;
        const local::ColumnSpec *filterColumn = nullptr; ///< none: every row of the table
        QVariant filterValue; ///< stored form
    };

    Binding resolve(const Registration &registration) const;
    bool matches(const Binding &binding, const RealtimeChange &change) const;
    void deliver(const RealtimeChange &change);

    QString m_name;
    QPointer<local::ChangeFeed> m_feed;
    QList<Registration> m_registrations;
    QList<Binding> m_bindings;
    QMetaObject::Connection m_connection;
};

} // namespace lumack::backend
