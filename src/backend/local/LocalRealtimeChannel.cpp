#include "backend/local/LocalRealtimeChannel.h"

#include "backend/BackendError.h"
#include "backend/local/LocalStatements.h"
#include "backend/local/LocalValueCodec.h"
#include "signals/Tasks.h"

#include <QMetaMethod>

namespace lumack::backend {

namespace local {

void ChangeFeed::publish(QList<RealtimeChange> changes)
{
    // A channel that subscribes later wants only later changes, so nobody listening means no delivery.
    if (changes.isEmpty() || !isSignalConnected(QMetaMethod::fromSignal(&ChangeFeed::committed)))
        return;
    tasks::runOnMainThread(this, [this, changes = std::move(changes)] {
        for (const RealtimeChange &change : changes)
            Q_EMIT committed(change);
    });
}

} // namespace local

LocalRealtimeChannel::LocalRealtimeChannel(QString name, local::ChangeFeed *feed)
    : m_name(std::move(name))
    , m_feed(feed)
{ }

void LocalRealtimeChannel::listen(
    RealtimeChange::Type type, const QString &schema, const QString &table, std::optional<RowFilter> filter)
{
    m_registrations.append({ type, schema, table, std::move(filter) });
}

LocalRealtimeChannel::Binding LocalRealtimeChannel::resolve(const Registration &registration) const
{
    if (registration.schema != u"public") {
        throw BackendError(BackendError::Kind::Invalid,
            QStringLiteral("Unknown schema \"%1\" for realtime channel \"%2\"").arg(registration.schema, m_name));
    }
    Binding binding { registration.type, &local::requireTable(registration.table) };
    if (registration.filter) {
        const RowFilter &filter = *registration.filter;
        binding.filterColumn = &local::requireColumn(*binding.table, filter.column);
        if (filter.op != RowFilter::Op::Eq) {
            throw BackendError(BackendError::Kind::Invalid,
                QStringLiteral("Realtime channel \"%1\" accepts only equality filters").arg(m_name));
        }
        binding.filterValue = local::storedFromFilterText(*binding.table, *binding.filterColumn, filter.value);
    }
    return binding;
}

QCoro::Task<void> LocalRealtimeChannel::subscribe()
{
    QList<Binding> bindings;
    for (const Registration &registration : std::as_const(m_registrations))
        bindings.append(resolve(registration));
    m_bindings = std::move(bindings);
    if (!m_connection && m_feed)
        m_connection = connect(m_feed, &local::ChangeFeed::committed, this, &LocalRealtimeChannel::deliver);
    co_return;
}

QCoro::Task<void> LocalRealtimeChannel::unsubscribe()
{
    disconnect(m_connection);
    m_connection = {};
    co_return;
}

bool LocalRealtimeChannel::matches(const Binding &binding, const RealtimeChange &change) const
{
    if (binding.type != change.type || change.table != QLatin1StringView(binding.table->name))
        return false;
    if (!binding.filterColumn)
        return true;
    const QJsonValue value = change.record.value(QLatin1StringView(binding.filterColumn->name));
    try {
        return local::storedFromJson(*binding.table, *binding.filterColumn, value) == binding.filterValue;
    } catch (const BackendError &) {
        return false;
    }
}

void LocalRealtimeChannel::deliver(const RealtimeChange &change)
{
    for (const Binding &binding : std::as_const(m_bindings)) {
        if (matches(binding, change)) {
            Q_EMIT changeReceived(change);
            return;
        }
    }
}

} // namespace lumack::backend
