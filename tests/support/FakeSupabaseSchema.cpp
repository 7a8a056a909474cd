#include "FakeSupabaseSchema.h"

namespace lumack::test {

namespace {

ColumnSpec required(const char *name, ColumnType type)
{
    return ColumnSpec { QString::fromLatin1(name), type, true, ColumnDefault::Null, {} };
}

ColumnSpec optional(const char *name, ColumnType type)
{
    return ColumnSpec { QString::fromLatin1(name), type, false, ColumnDefault::Null, {} };
}

ColumnSpec withDefault(const char *name, ColumnType type, QJsonValue value)
{
    return ColumnSpec { QString::fromLatin1(name), type, true, ColumnDefault::Value, std::move(value) };
}

/// `id`, then `columns`, then `created_at` and `updated_at`.
TableSpec table(const char *name, QList<ColumnSpec> columns, QStringList uniqueKey)
{
    QList<ColumnSpec> all { ColumnSpec {
        QStringLiteral("id"), ColumnType::Uuid, true, ColumnDefault::RandomUuid, {} } };
    all += columns;
    all.append(ColumnSpec { QStringLiteral("created_at"), ColumnType::Timestamp, true, ColumnDefault::Now, {} });
    all.append(ColumnSpec { QStringLiteral("updated_at"), ColumnType::Timestamp, true, ColumnDefault::Now, {} });
    return TableSpec { QString::fromLatin1(name), all, uniqueKey };
}

QList<TableSpec> makeTables()
{
    using enum ColumnType;
    return {
        table("computer_sessions",
            { required("user_id", Uuid), required("device_id", Text), required("client_id", Uuid),
                required("started_at", Timestamp), required("ended_at", Timestamp),
                withDefault("duration_seconds", Integer, 0), withDefault("had_video_extension", Boolean, false),
                withDefault("activity_class", Text, QStringLiteral("active_use")),
                withDefault("is_active", Boolean, true), withDefault("schema_version", Integer, 1) },
            { QStringLiteral("user_id"), QStringLiteral("client_id") }),
        table("timeline_events",
            { required("user_id", Uuid), required("client_id", Uuid), required("timestamp", Timestamp),
                optional("end_timestamp", Timestamp), optional("duration_seconds", Double), required("source", Text),
                required("category", Text), optional("payload_json", Text), optional("confidence", Double),
                optional("client_updated_at", Timestamp), optional("time_zone_identifier", Text) },
            { QStringLiteral("client_id"), QStringLiteral("user_id") }),
        table("user_devices",
            { required("user_id", Uuid), required("device_id", Text), required("platform", Text),
                required("name", Text), optional("model", Text), optional("os_version", Text),
                optional("app_version", Text), required("last_seen_at", Timestamp),
                ColumnSpec { QStringLiteral("registered_at"), Timestamp, true, ColumnDefault::Now, {} } },
            { QStringLiteral("user_id"), QStringLiteral("device_id") }),
        table("affector_source_state",
            { required("user_id", Uuid), required("source_id", Text), withDefault("is_paused", Boolean, false),
                optional("paused_at", Timestamp), optional("pause_reason", Text), optional("last_signal_at", Timestamp),
                withDefault("last_signal_count_24h", Integer, 0), withDefault("schema_version", Integer, 1) },
            { QStringLiteral("user_id"), QStringLiteral("source_id") }),
    };
}

} // namespace

const ColumnSpec *TableSpec::column(const QString &columnName) const
{
    for (const ColumnSpec &spec : columns) {
        if (spec.name == columnName)
            return &spec;
    }
    return nullptr;
}

QString TableSpec::constraintName(const QStringList &key) const
{
    if (key == QStringList { QStringLiteral("id") })
        return name + QStringLiteral("_pkey");
    return name + u'_' + key.join(u'_') + QStringLiteral("_key");
}

const QList<TableSpec> &supabaseTables()
{
    static const QList<TableSpec> tables = makeTables();
    return tables;
}

const TableSpec *supabaseTable(const QString &name)
{
    for (const TableSpec &spec : supabaseTables()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

} // namespace lumack::test
