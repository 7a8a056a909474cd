#include "FakeSupabaseSchema.h"

namespace lumack::test {

namespace {

ColumnSchema required(const char *name, ColumnType type)
{
    return ColumnSchema { QString::fromLatin1(name), type, true, ColumnDefault::Null, {} };
}

ColumnSchema optional(const char *name, ColumnType type)
{
    return ColumnSchema { QString::fromLatin1(name), type, false, ColumnDefault::Null, {} };
}

ColumnSchema withDefault(const char *name, ColumnType type, QJsonValue value)
{
    return ColumnSchema { QString::fromLatin1(name), type, true, ColumnDefault::Value, std::move(value) };
}

/// `id`, then `columns`, then `created_at` and `updated_at`.
TableSchema table(const char *name, QList<ColumnSchema> columns, QStringList uniqueKey)
{
    QList<ColumnSchema> all { ColumnSchema {
        QStringLiteral("id"), ColumnType::Uuid, true, ColumnDefault::RandomUuid, {} } };
    all += columns;
    all.append(ColumnSchema { QStringLiteral("created_at"), ColumnType::Timestamp, true, ColumnDefault::Now, {} });
    all.append(ColumnSchema { QStringLiteral("updated_at"), ColumnType::Timestamp, true, ColumnDefault::Now, {} });
    return TableSchema { QString::fromLatin1(name), all, uniqueKey };
}

QList<TableSchema> makeTables()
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
                ColumnSchema { QStringLiteral("registered_at"), Timestamp, true, ColumnDefault::Now, {} } },
            { QStringLiteral("user_id"), QStringLiteral("device_id") }),
        table("affector_source_state",
            { required("user_id", Uuid), required("source_id", Text), withDefault("is_paused", Boolean, false),
                optional("paused_at", Timestamp), optional("pause_reason", Text), optional("last_signal_at", Timestamp),
                withDefault("last_signal_count_24h", Integer, 0), withDefault("schema_version", Integer, 1) },
            { QStringLiteral("user_id"), QStringLiteral("source_id") }),
    };
}

} // namespace

const ColumnSchema *TableSchema::column(const QString &columnName) const
{
    for (const ColumnSchema &schema : columns) {
        if (schema.name == columnName)
            return &schema;
    }
    return nullptr;
}

QString TableSchema::constraintName(const QStringList &key) const
{
    if (key == QStringList { QStringLiteral("id") })
        return name + QStringLiteral("_pkey");
    return name + u'_' + key.join(u'_') + QStringLiteral("_key");
}

const QList<TableSchema> &supabaseTables()
{
    static const QList<TableSchema> tables = makeTables();
    return tables;
}

const TableSchema *supabaseTable(const QString &name)
{
    for (const TableSchema &schema : supabaseTables()) {
        if (schema.name == name)
            return &schema;
    }
    return nullptr;
}

} // namespace lumack::test
