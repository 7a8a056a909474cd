#include "backend/local/LocalTableSchema.h"

#include <QLatin1StringView>

namespace lumack::backend::local {

namespace {

using enum ColumnType;
using enum ColumnRole;

constexpr ColumnSpec kId { "id", Uuid, RowId, true };
constexpr ColumnSpec kCreatedAt { "created_at", Timestamp, InsertedAt, true };
constexpr ColumnSpec kUpdatedAt { "updated_at", Timestamp, WrittenAt, true };

constexpr ColumnSpec kComputerSessions[] = {
    kId,
    { "user_id", Uuid, Client, true },
    { "device_id", Text, Client, true },
    { "client_id", Uuid, Client, true },
    { "started_at", Timestamp },
    { "ended_at", Timestamp },
    { "duration_seconds", Integer },
    { "had_video_extension", Boolean },
    { "activity_class", Text },
    { "is_active", Boolean },
    { "schema_version", Integer },
    kCreatedAt,
    kUpdatedAt,
};

constexpr ColumnSpec kTimelineEvents[] = {
    kId,
    { "client_id", Uuid, Client, true },
    { "user_id", Uuid, Client, true },
    { "timestamp", Timestamp },
    { "end_timestamp", Timestamp },
    { "duration_seconds", Real },
    { "source", Text },
    { "category", Text },
    { "payload_json", Text },
    { "confidence", Real },
    { "client_updated_at", Timestamp },
    { "time_zone_identifier", Text },
    kCreatedAt,
    kUpdatedAt,
};

constexpr ColumnSpec kUserDevices[] = {
    kId,
    { "user_id", Uuid, Client, true },
    { "device_id", Text, Client, true },
    { "platform", Text },
    { "name", Text },
    { "model", Text },
    { "os_version", Text },
    { "app_version", Text },
    { "last_seen_at", Timestamp },
    { "registered_at", Timestamp, InsertedAt, true },
    kCreatedAt,
    kUpdatedAt,
};

// Pause state and counters belong to other clients of the account; a row this application
// creates starts unpaused, uncounted and at format version 1.
constexpr ColumnSpec kAffectorSourceState[] = {
    kId,
    { "user_id", Uuid, Client, true },
    { "source_id", Text, Client, true },
    { "is_paused", Boolean, Client, true, "0" },
    { "paused_at", Timestamp },
    { "pause_reason", Text },
    { "last_signal_at", Timestamp },
    { "last_signal_count_24h", Integer, Client, true, "0" },
    { "schema_version", Integer, Client, true, "1" },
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
    { "affector_source_state", kAffectorSourceState, kUserSource },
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
