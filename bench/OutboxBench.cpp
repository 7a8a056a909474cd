// Costs of the local persistence on the recorder's path: an outbox enqueue (one line appended to
// the pending file, compacted now and then) at several queue lengths, loading a long pending file
// at start, and one journal write. Files go to a temporary folder on the disk that holds the system's
// temporary directory; figures are wall-clock time, flushes to disk included.
#include "outbox/OutboxFile.h"
#include "outbox/OutboxTransport.h"
#include "outbox/SignalOutbox.h"
#include "signals/AtomicFile.h"
#include "signals/ClientIds.h"
#include "signals/OpenSessionJournal.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

using namespace lumack;
using outbox::OutboxOperation;

class NeverDelivered final : public outbox::OutboxTransport
{
public:
    QCoro::Task<void> deliver(OutboxOperation) override
    {
        throw std::logic_error("benchmarks do not drain");
        co_return;
    }
};

/// A computer-session row of about 400 bytes, as the recorder queues them.
OutboxOperation realisticOperation(qint64 number)
{
    const QUuid session = QUuid::createUuid();
    const QJsonObject row {
        { u"user_id"_qs, u"5C0E3F9A-6B1D-4E2A-8F7C-9D0B1A2C3E4F"_qs },
        { u"client_id"_qs, signals::uuidText(session) },
        { u"device_id"_qs, u"3F2504E0-4F89-11D3-9A0C-0305E82C3301"_qs },
        { u"started_at"_qs, u"2025-03-01T09:15:00Z"_qs },
        { u"ended_at"_qs, u"2025-03-01T10:02:31Z"_qs },
        { u"duration_seconds"_qs, 2851 },
        { u"is_active"_qs, number % 2 == 0 },
        { u"source"_qs, u"active_use"_qs },
        { u"time_zone_identifier"_qs, u"Asia/Seoul"_qs },
        { u"had_video_extension"_qs, false },
        { u"schema_version"_qs, 1 },
        { u"device_platform"_qs, u"mac"_qs },
        { u"local_day"_qs, u"2025-03-01"_qs },
    };
    return { QUuid::createUuid(), OutboxOperation::Kind::ComputerSession, signals::uuidText(session),
        QJsonDocument(row).toJson(QJsonDocument::Compact),
        signals::Instant(std::chrono::seconds(1740820500 + number)) };
}

/// Writes a pending file of `count` operations, each under its own key.
void writePendingFile(const QString &path, qint64 count)
{
    QList<outbox::file::Entry> entries;
    entries.reserve(count);
    for (qint64 i = 0; i < count; ++i)
        entries.append(outbox::file::entryFor(realisticOperation(i)));
    if (!signals::replaceFileAtomically(path, outbox::file::text(entries)))
        throw std::runtime_error("cannot write the pending file");
}

void BM_OutboxEnqueue(benchmark::State &state)
{
    QTemporaryDir root;
    const QString path = root.filePath(u"signals/outbox-pending.jsonl"_qs);
    writePendingFile(path, state.range(0));
    NeverDelivered transport;
    outbox::SignalOutbox outbox(path, transport, outbox::SignalOutbox::liveBackoff(), {});
    // Every iteration supersedes the previous one's operation, as refreshes of one open session do,
    // so the queue stays at the stated length.
    OutboxOperation refresh = realisticOperation(-1);
    outbox.enqueue(refresh);
    const bool flushEach = state.range(1) != 0;
    for (auto _ : state) {
        refresh.id = QUuid::createUuid();
        outbox.enqueue(refresh);
        if (flushEach)
            outbox.flush();
    }
    state.counters["pending"] = static_cast<double>(outbox.pendingCount());
    state.counters["fileBytes"] = static_cast<double>(QFileInfo(path).size());
}
// The second argument 1: every enqueue is flushed to disk on its own, as when each comes in a turn
// of the event loop of its own (0: the flush of many enqueues of one turn, left out).
BENCHMARK(BM_OutboxEnqueue)
    ->ArgsProduct({ { 100, 1000, 10000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The same enqueues in CPU time of the whole process (the figure the recorder's budget is set in).
BENCHMARK(BM_OutboxEnqueue)
    ->Name("BM_OutboxEnqueueCpu")
    ->ArgsProduct({ { 100, 1000, 10000 }, { 0, 1 } })
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();

void BM_OutboxLoad(benchmark::State &state)
{
    QTemporaryDir root;
    const QString path = root.filePath(u"signals/outbox-pending.jsonl"_qs);
    writePendingFile(path, state.range(0));
    NeverDelivered transport;
    for (auto _ : state) {
        outbox::SignalOutbox outbox(path, transport, outbox::SignalOutbox::liveBackoff(), {});
        benchmark::DoNotOptimize(outbox.pendingCount());
    }
}
BENCHMARK(BM_OutboxLoad)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JournalWrite(benchmark::State &state)
{
    QTemporaryDir root;
    const signals::OpenSessionJournal journal(root.filePath(u"signals/usage-session-journal.json"_qs));
    signals::UsageSessionReducer::State usage = signals::UsageSessionReducer::initialState(u"Asia/Seoul"_qs);
    usage.openSession = signals::UsageSessionReducer::OpenSession { QUuid::createUuid(),
        signals::Instant(std::chrono::seconds(1740820500)), false };
    usage.lastTickWall = signals::Instant(std::chrono::seconds(1740822000));
    usage.lastTickMonotonic = 86400.5;
    usage.lastTickAwake = 80000.25;
    usage.lastHeartbeatWall = usage.lastTickWall;
    for (auto _ : state) {
        usage.lastInputCount += 17;
        journal.write(usage);
    }
}
BENCHMARK(BM_JournalWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
