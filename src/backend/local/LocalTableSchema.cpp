#include "backend/local/LocalTableSchema.h"

#include <QLatin1StringView>

namespace lumack::backend::local {

namespace {

using enum ColumnType;
using enum ColumnRole;

using enum ColumnCheck;

/// A column requests must fill (or that takes `defaultSql` when left out).
constexpr ColumnSpec required(
    const char *name, ColumnType type, ColumnCheck check = None, const char *defaultSql = nullptr)
{
    return { name, type, Client, true, defaultSql, check };
}

constexpr ColumnSpec optional(const char *name, ColumnType type, ColumnCheck check = None)
{
    return { name, type, Client, false, nullptr, check };
}

constexpr ColumnSpec kId { "id", Uuid, RowId, true };
constexpr ColumnSpec kCreatedAt { "created_at", Timestamp, InsertedAt, true };
constexpr ColumnSpec kUpdatedAt { "updated_at", Timestamp, WrittenAt, true };

// What a session row needs is what the recorder always sends; the defaults describe a session
// this application would write, for rows other clients of the account insert.
constexpr ColumnSpec kComputerSessions[] = {
    kId,
    required("user_id", Uuid),
    required("device_id", Text, NonEmpty),
    required("client_id", Uuid),
    required("started_at", Timestamp),
    required("ended_at", Timestamp),
    required("duration_seconds", Integer, NonNegative, "0"),
    required("had_video_extension", Boolean, None, "false"),
    required("activity_class", Text, NonEmpty, "'active_use'"),
    required("is_active", Boolean, None, "true"),
    required("schema_version", Integer, AtLeastOne, "1"),
    kCreatedAt,
    kUpdatedAt,
};

// A payload is the producer's JSON object kept as text, so that it reads back exactly as written.
constexpr ColumnSpec kTimelineEvents[] = {
    kId,
    required("client_id", Uuid),
    required("user_id", Uuid),
    required("timestamp", Timestamp),
    optional("end_timestamp", Timestamp),
    optional("duration_seconds", Real, NonNegative),
    required("source", Text, NonEmpty),
    required("category", Text, NonEmpty),
    optional("payload_json", Text, JsonObject),
    optional("confidence", Real, UnitInterval),
    optional("client_updated_at", Timestamp),
    optional("time_zone_identifier", Text),
    kCreatedAt,
    kUpdatedAt,
};

constexpr ColumnSpec kUserDevices[] = {
    kId,
    required("user_id", Uuid),
    required("device_id", Text, NonEmpty),
    required("platform", Text, NonEmpty),
    required("name", Text),
    optional("model", Text),
    optional("os_version", Text),
    optional("app_version", Text),
    required("last_seen_at", Timestamp),
    { "registered_at", Timestamp, InsertedAt, true },
    kCreatedAt,
    kUpdatedAt,
};

// Pause state and counters belong to other clients of the account; a row this application
// creates starts unpaused, uncounted and at format version 1.
constexpr ColumnSpec kAffectorSourceState[] = {
    kId,
    required("user_id", Uuid),
    required("source_id", Text, NonEmpty),
    required("is_paused", Boolean, None, "false"),
    optional("paused_at", Timestamp),
    optional("pause_reason", Text),
    optional("last_signal_at", Timestamp),
    required("last_signal_count_24h", Integer, NonNegative, "0"),
    required("schema_version", Integer, AtLeastOne, "1"),
    kCreatedAt,
    kUpdatedAt,
};

constexpr const char *kUserClient[] = { "user_id", "client_id" };
constexpr const char *kClientUser[] = { "client_id", "user_id" };
constexpr const char *kUserDevice[] = { "user_id", "device_id" };
constexpr const char *kUserSource[] = { "user_id", "source_id" };

// A user's records of a stretch of time, read by start (and category) for reports.
constexpr const char *kUserStart[] = { "user_id", "started_at" };
constexpr const char *kUserCategoryTimestamp[] = { "user_id", "category", "timestamp" };
constexpr IndexSpec kSessionIndexes[] = { { "computer_sessions_user_started", kUserStart } };
constexpr IndexSpec kTimelineIndexes[] = { { "timeline_events_user_category_timestamp", kUserCategoryTimestamp } };

constexpr TableSpec kTables[] = {
    { "computer_sessions", kComputerSessions, kUserClient, kSessionIndexes },
    { "timeline_events", kTimelineEvents, kClientUser, kTimelineIndexes },
    { "user_devices", kUserDevices, kUserDevice },
    { "affector_source_state", kAffectorSourceState, kUserSource, {}, true },
};

} // namespace

int TableSpec::columnIndex(QStringView column) const
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (column == QLatin1StringView(columns[i].name))
            return static_cast<int>(i);
    }
    return -1;
}

QString checkSql(const ColumnSpec &column, QStringView jsonObjectTest)
{
    const QString name = u'"' + column.columnName() + u'"';
    switch (column.check) {
    case ColumnCheck::None:
        return {};
    case ColumnCheck::NonNegative:
        return name + QStringLiteral(" >= 0");
    case ColumnCheck::AtLeastOne:
        return name + QStringLiteral(" >= 1");
    case ColumnCheck::UnitInterval:
        return name + QStringLiteral(" between 0 and 1");
    case ColumnCheck::NonEmpty:
        return QStringLiteral("length(%1) > 0").arg(name);
    case ColumnCheck::JsonObject:
        return jsonObjectTest.toString().arg(name);
    }
    return {};
}

std::span<const TableSpec> localTables()
{
    return kTables;
}

const TableSpec *findLocalTable(QStringView name)
{
    for (const TableSpec &table : kTables) {
        if (name == QLatin1StringView(table.name))
            return &table;
    }
    return nullptr;
}

} // namespace lumack::backend::local
