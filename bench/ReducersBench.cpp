// Throughput of the three reducers on a generated working day, and heap allocations on ticks that
// emit nothing. Every allocation of the process goes through the counting operators below.

#include "signals/ClientIds.h"
#include "signals/FocusSegmentReducer.h"
#include "signals/PresenceReducer.h"
#include "signals/UsageSessionReducer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>

namespace {
std::uint64_t g_allocations = 0;

void *allocate(std::size_t size)
{
    ++g_allocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *allocateAligned(std::size_t size, std::align_val_t align)
{
    ++g_allocations;
    const auto alignment = static_cast<std::size_t>(align);
    if (void *p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace

void *operator new(std::size_t size)
{
    return allocate(size);
}
void *operator new[](std::size_t size)
{
    return allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    ++g_allocations;
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    ++g_allocations;
    return std::malloc(size ? size : 1);
}
void *operator new(std::size_t size, std::align_val_t align)
{
    return allocateAligned(size, align);
}
void *operator new[](std::size_t size, std::align_val_t align)
{
    return allocateAligned(size, align);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace {

using namespace lumack::signals;
using Kind = SignalSystemEvent::Kind;

const QString &zone()
{
    static const QString berlin = QStringLiteral("Europe/Berlin");
    return berlin;
}

/// Builds the ticks of one day as the engine would sample it: a poll every 30 s plus the system
/// events, with the three clocks, the input counter and the idle time moving consistently.
class DayBuilder
{
public:
    explicit DayBuilder(Instant start)
        : m_wall(start)
        , m_lastInput(start)
    { }

    void event(Kind kind, bool frontmost = true)
    {
        m_ticks.push_back(sample(SignalSystemEvent(kind), frontmost, false));
    }

    /// Polls for `minutes`; each poll sees new input with probability `inputChance` and switches
    /// application with probability `switchChance`.
    void polls(int minutes, double inputChance, double switchChance, bool video = false)
    {
        for (int i = 0; i < minutes * 2; ++i) {
            advance(30);
            if (m_chance(m_random) < switchChance)
                m_app = (m_app + 1 + m_random() % (kApps.size() - 1)) % kApps.size();
            if (m_chance(m_random) < inputChance) {
                m_count += 5 + m_random() % 80;
                m_lastInput = m_wall - std::chrono::seconds(m_random() % 20);
            }
            m_ticks.push_back(sample(SignalSystemEvent(Kind::Tick), true, video));
        }
    }

    /// Asleep for `minutes`: the wall and monotonic clocks run on, the awake clock stands still.
    void sleep(int minutes)
    {
        m_wall += std::chrono::minutes(minutes);
        m_mono += minutes * 60.0;
    }

    void advance(int seconds)
    {
        m_wall += std::chrono::seconds(seconds);
        m_mono += seconds;
        m_awake += seconds;
    }

    void front(std::size_t app) { m_app = app; }

    std::vector<SignalTick> take() { return std::move(m_ticks); }

private:
    SignalTick sample(SignalSystemEvent event, bool frontmost, bool video) const
    {
        SignalTick tick;
        tick.event = std::move(event);
        tick.wallNow = m_wall;
        tick.monotonicNow = m_mono;
        tick.awakeNow = m_awake;
        tick.input = { secondsBetween(m_wall, m_lastInput), m_count };
        tick.hasDisplaySleepAssertion = video;
        if (frontmost)
            tick.frontmostApp = kApps[m_app];
        return tick;
    }

    inline static const std::array<FrontmostApp, 6> kApps { {
        { QStringLiteral("org.example.Editor"), QStringLiteral("Editor") },
        { QStringLiteral("org.example.Browser"), QStringLiteral("Browser") },
        { QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal") },
        { QStringLiteral("org.example.Mail"), QStringLiteral("Mail") },
        { QStringLiteral("org.example.Chat"), QStringLiteral("Chat") },
        { QStringLiteral("org.example.Player"), QStringLiteral("Player") },
    } };

    std::vector<SignalTick> m_ticks;
    Instant m_wall;
    Instant m_lastInput;
    double m_mono = 20000;
    double m_awake = 18000;
    std::uint64_t m_count = 1'000'000;
    std::size_t m_app = 0;
    std::mt19937 m_random { 20250310 };
    std::uniform_real_distribution<double> m_chance { 0.0, 1.0 };
};

/// Monday 10 March 2025 in Berlin (UTC+1), 07:55 to 00:45 the next day: about 1,900 ticks.
const std::vector<SignalTick> &generatedDay()
{
    static const std::vector<SignalTick> day = [] {
        DayBuilder b(Instant(std::chrono::sys_days(std::chrono::year(2025) / 3 / 10)) + std::chrono::hours(6)
            + std::chrono::minutes(55));
        b.event(Kind::ColdStart);
        b.polls(245, 0.9, 0.12); // morning work, until 12:00
        b.polls(60, 0.0, 0.0); // lunch: away, screen on
        b.polls(120, 0.85, 0.15); // until 15:00
        b.advance(10);
        b.event(Kind::LoginSessionResigned, false);
        b.polls(10, 0.0, 0.0); // switched out: the polls go on and are ignored
        b.event(Kind::LoginSessionActivated);
        b.polls(140, 0.85, 0.15); // until 17:30
        b.event(Kind::WillSleep);
        b.sleep(90);
        b.event(Kind::DidWake);
        b.polls(120, 0.6, 0.1); // evening, until 21:00
        b.front(5);
        b.polls(90, 0.0, 0.0, true); // a film: away, display kept awake
        b.polls(135, 0.9, 0.12); // late work across local midnight, until 00:45
        b.advance(5);
        b.event(Kind::WillTerminate);
        return b.take();
    }();
    return day;
}

/// One pass of `reduceTick` over the day outside the timed loop, reporting how many ticks emitted
/// nothing and how many heap allocations those ticks made.
template<class Fresh, class ReduceTick>
void reportAllocations(benchmark::State &state, Fresh fresh, ReduceTick reduceTick)
{
    auto reducers = fresh();
    std::uint64_t quietTicks = 0;
    std::uint64_t quietAllocations = 0;
    const std::uint64_t before = g_allocations;
    for (const SignalTick &tick : generatedDay()) {
        const std::uint64_t start = g_allocations;
        const bool emitted = reduceTick(reducers, tick);
        if (!emitted) {
            ++quietTicks;
            quietAllocations += g_allocations - start;
        }
    }
    const auto ticks = static_cast<double>(generatedDay().size());
    state.counters["quiet_ticks"] = static_cast<double>(quietTicks);
    state.counters["allocs/quiet_tick"] = quietTicks ? static_cast<double>(quietAllocations) / quietTicks : 0;
    state.counters["allocs/tick"] = static_cast<double>(g_allocations - before) / ticks;
}

/// Times whole days through `reduceTick`, starting each from `fresh()`; items are ticks.
template<class Fresh, class ReduceTick> void runDay(benchmark::State &state, Fresh fresh, ReduceTick reduceTick)
{
    const std::vector<SignalTick> &day = generatedDay();
    for (auto _ : state) {
        auto reducers = fresh();
        for (const SignalTick &tick : day)
            benchmark::DoNotOptimize(reduceTick(reducers, tick));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * day.size()));
    reportAllocations(state, fresh, reduceTick);
}

struct UsageRun
{
    UsageSessionReducer::State state = UsageSessionReducer::initialState(zone());
    SequentialClientIds ids;
};

bool reduceUsage(UsageRun &run, const SignalTick &tick)
{
    return !UsageSessionReducer::reduce(run.state, tick, run.ids).empty();
}

bool reduceFocus(FocusSegmentReducer::State &state, const SignalTick &tick)
{
    return !FocusSegmentReducer::reduce(state, tick).empty();
}

bool reducePresence(PresenceReducer::State &state, const SignalTick &tick)
{
    return !PresenceReducer::reduce(state, tick).empty();
}

struct AllThree
{
    UsageRun usage;
    FocusSegmentReducer::State focus = FocusSegmentReducer::initialState(zone());
    PresenceReducer::State presence = PresenceReducer::initialState(zone());
};

void BM_UsageSessionReducer(benchmark::State &state)
{
    runDay(
        state, [] { return UsageRun {}; }, reduceUsage);
}

void BM_FocusSegmentReducer(benchmark::State &state)
{
    runDay(
        state, [] { return FocusSegmentReducer::initialState(zone()); }, reduceFocus);
}

void BM_PresenceReducer(benchmark::State &state)
{
    runDay(
        state, [] { return PresenceReducer::initialState(zone()); }, reducePresence);
}

void BM_AllThreeInSequence(benchmark::State &state)
{
    runDay(
        state, [] { return AllThree {}; },
        [](AllThree &all, const SignalTick &tick) {
            // Bitwise or: every reducer runs on every tick, as in the engine.
            return reduceUsage(all.usage, tick) | reduceFocus(all.focus, tick) | reducePresence(all.presence, tick);
        });
}

/// The same quiet tick over and over: the steady state of a running recorder between reports.
/// `prepare` brings a fresh state to that steady state; the timed loop then counts allocations.
template<class Reducer, class Prepare, class ReduceTick>
void runQuietTick(benchmark::State &state, Reducer reducer, Prepare prepare, ReduceTick reduceTick)
{
    const SignalTick quiet = prepare(reducer);
    if (reduceTick(reducer, quiet)) {
        state.SkipWithError("the steady tick emitted something");
        return;
    }
    const std::uint64_t before = g_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(reduceTick(reducer, quiet));
    state.counters["allocs/tick"] = static_cast<double>(g_allocations - before) / state.iterations();
    state.SetItemsProcessed(state.iterations());
}

SignalTick pollAt(int seconds, std::uint64_t count, double idle, bool frontmost)
{
    SignalTick tick;
    tick.event = SignalSystemEvent(Kind::Tick);
    tick.wallNow = Instant(std::chrono::sys_days(std::chrono::year(2025) / 3 / 10)) + std::chrono::hours(9)
        + std::chrono::seconds(seconds);
    tick.monotonicNow = 20000 + seconds;
    tick.awakeNow = 18000 + seconds;
    tick.input = { idle, count };
    if (frontmost)
        tick.frontmostApp = FrontmostApp { QStringLiteral("org.example.Editor"), QStringLiteral("Editor") };
    return tick;
}

void BM_QuietTick_Usage(benchmark::State &state)
{
    // A session is open and was reported at 09:00:00; 09:00:30 has input but no report is due.
    runQuietTick(
        state, UsageRun {},
        [](UsageRun &run) {
            reduceUsage(run, pollAt(0, 10, 1, true));
            return pollAt(30, 20, 1, true);
        },
        reduceUsage);
}

void BM_QuietTick_Focus(benchmark::State &state)
{
    // Nothing in front and no segment open (the screen is locked behind a saver, for example).
    runQuietTick(
        state, FocusSegmentReducer::initialState(zone()),
        [](FocusSegmentReducer::State &s) {
            reduceFocus(s, pollAt(0, 10, 1, false));
            return pollAt(30, 10, 31, false);
        },
        reduceFocus);
}

void BM_QuietTick_Presence(benchmark::State &state)
{
    // The user is away: the count stands still and no segment is open.
    runQuietTick(
        state, PresenceReducer::initialState(zone()),
        [](PresenceReducer::State &s) {
            reducePresence(s, pollAt(0, 10, 1, true));
            return pollAt(30, 10, 31, true);
        },
        reducePresence);
}

BENCHMARK(BM_UsageSessionReducer);
BENCHMARK(BM_FocusSegmentReducer);
BENCHMARK(BM_PresenceReducer);
BENCHMARK(BM_AllThreeInSequence);
BENCHMARK(BM_QuietTick_Usage);
BENCHMARK(BM_QuietTick_Focus);
BENCHMARK(BM_QuietTick_Presence);

} // namespace

BENCHMARK_MAIN();
