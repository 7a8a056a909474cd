// Upserts per second through SupabaseClient against the in-process loopback fake project: one
// request in flight at a time over a kept-alive connection, as the outbox delivers.
#include "FakeSupabase.h"
#include "backend/BackendError.h"
#include "backend/supabase/SupabaseClient.h"
#include "signals/ClientIds.h"

#include <QNetworkAccessManager>

#include <benchmark/benchmark.h>

#include <exception>

namespace {

using namespace lumack;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");

QJsonObject sessionRow(const QString &clientId, qint64 iteration)
{
    return QJsonObject { { QStringLiteral("user_id"), signals::uuidText(kUser) },
        { QStringLiteral("device_id"), QStringLiteral("mac-1") }, { QStringLiteral("client_id"), clientId },
        { QStringLiteral("started_at"), QStringLiteral("2025-03-01T09:15:00Z") },
        { QStringLiteral("ended_at"), QStringLiteral("2025-03-01T09:20:00Z") },
        { QStringLiteral("duration_seconds"), iteration }, { QStringLiteral("had_video_extension"), false },
        { QStringLiteral("activity_class"), QStringLiteral("active_use") }, { QStringLiteral("is_active"), true },
        { QStringLiteral("schema_version"), 1 } };
}

/// Runs one upsert to completion; false (and the error recorded on `state`) when it failed.
bool upsertOnce(backend::SupabaseClient &client, const QJsonObject &row, benchmark::State &state)
{
    bool ok = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            backend::UpsertRequest request { QStringLiteral("computer_sessions"), QJsonArray { row },
                QStringLiteral("user_id,client_id"), false };
            co_await client.upsert(std::move(request));
            ok = true;
        } catch (const backend::BackendError &error) {
            state.SkipWithError(error.what());
        }
    };
    QCoro::waitFor(run());
    return ok;
}

/// `newRows`: every upsert inserts a row (the table grows); otherwise every upsert merges into
/// the same row, like the refresh of an open session.
void upserts(benchmark::State &state, bool newRows)
{
    test::FakeSupabase fake;
    if (!fake.listen()) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    fake.addUser(kUser, QStringLiteral("bench-token"));
    QNetworkAccessManager network;
    backend::SupabaseClient client(fake.url(), fake.anonKey(), network);
    client.setSession(backend::AuthSession { kUser, QStringLiteral("bench-token"), {}, std::nullopt, {} });

    const QString sameClientId = signals::uuidText(QUuid::createUuid());
    qint64 iteration = 0;
    for (auto _ : state) {
        const QString clientId = newRows ? signals::uuidText(QUuid::createUuid()) : sameClientId;
        if (!upsertOnce(client, sessionRow(clientId, ++iteration), state))
            break;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["connections"] = fake.connectionCount();
}

void BM_SupabaseUpsertNewRow(benchmark::State &state)
{
    upserts(state, true);
}

void BM_SupabaseUpsertSameRow(benchmark::State &state)
{
    upserts(state, false);
}

BENCHMARK(BM_SupabaseUpsertNewRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SupabaseUpsertSameRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace
