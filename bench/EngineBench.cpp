// Cost of one `handle(tick)` of the activity signal engine with in-memory probes and an in-memory
// delivery: a steady tick while a session is open and nothing is due, and a tick that also writes
// the journal (a synchronous, flushed file replacement) and hands a still-open report over.

#include "signals/ActivitySignalEngine.h"
#include "support/FakeEnginePorts.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace lumack;
using Kind = signals::SignalSystemEvent::Kind;

struct EngineRig : test::FakeEngineRig
{
    QTemporaryDir dir;
    std::unique_ptr<signals::ActivitySignalEngine> engine;

    EngineRig()
    {
        clock.wall = signals::instantFromMSecsSinceEpoch(1740820500000); // 2025-03-01T09:15:00Z
        frontmost.app = signals::FrontmostApp { QStringLiteral("org.example.Editor"), QStringLiteral("Editor") };
        zone = QStringLiteral("Europe/Berlin");
        engine = std::make_unique<signals::ActivitySignalEngine>(
            dependencies(dir.filePath(QStringLiteral("signals/usage-session-journal.json"))));
        engine->configure(QUuid::createUuid(), true);
        // Open a session: fresh input on the next tick.
        clock.advance(30);
        input.next = { 1, 100 };
        engine->handle(signals::SignalSystemEvent(Kind::Tick));
        QCoreApplication::processEvents();
    }
};

/// A tick 1 s after the previous one with the same input: the session is open, no report is due,
/// the focus heartbeat is throttled, presence sees no new input and has no segment.
void BM_EngineQuietTick(benchmark::State &state)
{
    EngineRig rig;
    rig.clock.advance(30);
    rig.engine->handle(signals::SignalSystemEvent(Kind::Tick)); // closes presence, sends heartbeats
    QCoreApplication::processEvents();
    for (auto _ : state) {
        rig.clock.advance(0.001);
        rig.engine->handle(signals::SignalSystemEvent(Kind::Tick));
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_EngineQuietTick);

/// Every tick 60 s on with new input: a still-open report, a journal write and a presence heartbeat.
void BM_EngineReportingTick(benchmark::State &state)
{
    EngineRig rig;
    for (auto _ : state) {
        rig.clock.advance(60);
        rig.input.next.cumulativeInputCount += 10;
        rig.engine->handle(signals::SignalSystemEvent(Kind::Tick));
        state.PauseTiming();
        QCoreApplication::processEvents();
        rig.delivery.sessions.clear();
        rig.heartbeats.signals_.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EngineReportingTick)->Unit(benchmark::kMicrosecond);

} // namespace
