// Realtime changes through SupabaseClient against the in-process loopback fake project: how many
// changes per second reach the pause cache's change handler after REST upserts by another client
// of the account, and how long one change takes from sending its upsert until the pause cache's
// set shows it (median and 95th percentile over the iterations).
#include "FakeSupabase.h"
#include "backend/BackendError.h"
#include "backend/supabase/SupabaseClient.h"
#include "signals/ClientIds.h"
#include "sources/AffectorPauseCache.h"
#include "sources/AffectorSourceStateService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace lumack;
using namespace Qt::Literals::StringLiterals;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kToken = u"bench-token"_s;

/// The fake project and two clients of one account on it.
struct Rig
{
    Rig()
    {
        listening = fake.listen();
        fake.addUser(kUser, kToken);
        for (std::optional<backend::SupabaseClient> *client : { &observer, &writer }) {
            client->emplace(fake.url(), fake.anonKey(), network);
            (*client)->setSession(backend::AuthSession { kUser, kToken, {}, std::nullopt, {} });
        }
    }

    QCoro::Task<void> write(QString sourceId, bool paused)
    {
        backend::UpsertRequest request { u"affector_source_state"_s,
            QJsonArray { QJsonObject { { u"user_id"_s, signals::uuidText(kUser) }, { u"source_id"_s, sourceId },
                { u"is_paused"_s, paused } } },
            u"user_id,source_id"_s, false };
        co_await writer->upsert(std::move(request));
    }

    test::FakeSupabase fake;
    bool listening = false;
    QNetworkAccessManager network;
    std::optional<backend::SupabaseClient> observer; ///< the application
    std::optional<backend::SupabaseClient> writer; ///< another device of the account
};

template<typename Predicate> void spinUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void BM_RealtimeChangeLatency(benchmark::State &state)
{
    Rig rig;
    if (!rig.listening) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    sources::AffectorPauseCache cache(*rig.observer);
    QCoro::waitFor(cache.hydrate(kUser));

    std::vector<double> latencies;
    bool paused = false;
    for (auto _ : state) {
        paused = !paused;
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<void> write = rig.write(u"mac.idle"_s, paused);
        spinUntil([&] { return cache.isPaused(u"mac.idle"_s) == paused; });
        latencies.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QCoro::waitFor(std::move(write));
    }
    state.counters["median_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
}

void BM_RealtimeChangesPerSecond(benchmark::State &state)
{
    Rig rig;
    if (!rig.listening) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    sources::AffectorSourceStateService service(*rig.observer);
    qint64 received = 0;
    const auto channel
        = QCoro::waitFor(service.subscribe(kUser, [&](const sources::AffectorSourceStateDTO &) { ++received; }));

    const int batch = static_cast<int>(state.range(0));
    bool paused = false;
    for (auto _ : state) {
        paused = !paused;
        const qint64 target = received + batch;
        std::vector<QCoro::Task<void>> writes;
        for (int i = 0; i < batch; ++i)
            writes.push_back(rig.write(u"bench.source.%1"_s.arg(i), paused));
        spinUntil([&] { return received >= target; });
        for (QCoro::Task<void> &write : writes)
            QCoro::waitFor(std::move(write));
    }
    state.SetItemsProcessed(state.iterations() * batch);
    QCoro::waitFor(channel->unsubscribe());
}

BENCHMARK(BM_RealtimeChangeLatency)->Unit(benchmark::kMillisecond)->Iterations(500)->UseRealTime();
BENCHMARK(BM_RealtimeChangesPerSecond)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace
