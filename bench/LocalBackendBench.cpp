// Upserts per second through LocalBackend into a real SQLite file, one write in flight at a time
// as the outbox delivers them. LUMACK_BENCH_DIR chooses the folder of the file (default: a
// temporary folder), so that the disk under test can be picked.

#include "backend/local/LocalBackend.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"

#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace lumack;

class Store
{
public:
    explicit Store(backend::LocalBackend::Durability durability)
        : m_dir(qEnvironmentVariableIsEmpty("LUMACK_BENCH_DIR")
                ? QDir::tempPath() + QStringLiteral("/lumack-bench-XXXXXX")
                : qEnvironmentVariable("LUMACK_BENCH_DIR") + QStringLiteral("/lumack-bench-XXXXXX"))
        , m_settings(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
        , m_backend(m_dir.filePath(QStringLiteral("local.sqlite")), m_settings, signals::systemWallClock, durability)
    { }

    void upsert(const QJsonObject &row)
    {
        test::awaitTask(m_backend.upsert(
            { QStringLiteral("computer_sessions"), QJsonArray { row }, QStringLiteral("user_id,client_id"), false }));
    }

private:
    QTemporaryDir m_dir;
    QSettings m_settings;
    backend::LocalBackend m_backend;
};

QJsonObject sessionRow(const QString &clientId, qint64 duration)
{
    return { { QStringLiteral("user_id"), QStringLiteral("6F1B1C1E-0000-4000-8000-00000000000A") },
        { QStringLiteral("device_id"), QStringLiteral("C0FFEE00-0000-4000-8000-000000000001") },
        { QStringLiteral("client_id"), clientId },
        { QStringLiteral("started_at"), QStringLiteral("2025-03-01T09:00:00Z") },
        { QStringLiteral("ended_at"), QStringLiteral("2025-03-01T09:05:00Z") },
        { QStringLiteral("duration_seconds"), duration }, { QStringLiteral("had_video_extension"), false },
        { QStringLiteral("activity_class"), QStringLiteral("active_use") }, { QStringLiteral("is_active"), true },
        { QStringLiteral("schema_version"), 1 } };
}

/// Argument 0: every commit synced (the default); 1: synced at checkpoints only.
backend::LocalBackend::Durability durabilityOf(const benchmark::State &state)
{
    return state.range(0) == 0 ? backend::LocalBackend::Durability::Synced
                               : backend::LocalBackend::Durability::Deferred;
}

/// Every upsert inserts a new row (a new session).
void BM_LocalBackendUpsertNewRow(benchmark::State &state)
{
    Store store(durabilityOf(state));
    signals::SequentialClientIds ids;
    for (auto _ : state)
        store.upsert(sessionRow(signals::uuidText(ids.next()), 300));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalBackendUpsertNewRow)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ArgName("deferred")
    ->Arg(0)
    ->Arg(1);

/// Every upsert merges into the same row (an open session refreshed).
void BM_LocalBackendUpsertMergeRow(benchmark::State &state)
{
    Store store(durabilityOf(state));
    const QString clientId = signals::uuidText(signals::SequentialClientIds().next());
    qint64 duration = 0;
    for (auto _ : state)
        store.upsert(sessionRow(clientId, ++duration));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocalBackendUpsertMergeRow)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ArgName("deferred")
    ->Arg(0)
    ->Arg(1);

} // namespace
