// Cost of one tick's worth of each Linux probe, against an Xvfb + openbox display, a headless sway
// session and fake desktop services on a private D-Bus that this program starts itself.

#include "platform/FakeDesktopBus.h"
#include "platform/FakeShellPeers.h"
#include "platform/SwaySession.h"
#include "platform/XServer.h"

#include "platform/linux/dbus/PowerAssertionProbeDBus.h"
#include "platform/linux/system/SignalClockLinux.h"
#include "platform/linux/wayland/FrontmostAppProbeKWin.h"
#include "platform/linux/wayland/FrontmostAppProbeWlr.h"
#include "platform/linux/wayland/InputActivityProbeMutter.h"
#include "platform/linux/wayland/InputActivityProbeWayland.h"
#include "platform/linux/x11/FrontmostAppProbeX11.h"
#include "platform/linux/x11/InputActivityProbeX11.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

using namespace lumack;

struct Desktop
{
    test::XServer server;
    test::PrivateBus bus;
    std::unique_ptr<test::FakeDesktopBus> services;
    std::unique_ptr<test::TestWindow> window;
    test::SwaySession sway;
    QTemporaryDir dataDir;
    std::shared_ptr<platform::DesktopEntryIndex> index;
};

Desktop *g_desktop = nullptr;

void BM_SignalClock(benchmark::State &state)
{
    platform::SignalClockLinux clock;
    for (auto _ : state) {
        benchmark::DoNotOptimize(clock.wallNow());
        benchmark::DoNotOptimize(clock.monotonicNow());
        benchmark::DoNotOptimize(clock.awakeNow());
    }
}
BENCHMARK(BM_SignalClock);

void BM_InputSnapshot(benchmark::State &state)
{
    platform::InputActivityProbeX11 probe(g_desktop->server.display());
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.snapshot());
}
BENCHMARK(BM_InputSnapshot);

/// A snapshot that also drains 100 raw events (a busy half-minute's worth arrives in many drains).
void BM_InputSnapshotDraining100Events(benchmark::State &state)
{
    platform::InputActivityProbeX11 probe(g_desktop->server.display());
    for (auto _ : state) {
        state.PauseTiming();
        QStringList keys { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0") };
        for (int i = 0; i < 100; ++i)
            keys << QStringLiteral("a");
        g_desktop->server.xdotool(keys);
        usleep(50'000);
        state.ResumeTiming();
        benchmark::DoNotOptimize(probe.snapshot());
    }
}
BENCHMARK(BM_InputSnapshotDraining100Events)->Iterations(20);

void BM_FrontmostApp(benchmark::State &state)
{
    platform::FrontmostAppProbeX11 probe(g_desktop->index, g_desktop->server.display());
    if (!probe.currentFrontmostApp())
        state.SkipWithError("no frontmost application on the benchmark display");
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.currentFrontmostApp());
}
BENCHMARK(BM_FrontmostApp);

/// Lets the event loop deliver the answer to the power probe's question in flight.
void settle(platform::PowerAssertionProbeDBus &probe)
{
    while (probe.isAsking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

/// What a tick pays on `bus`: the last answer, and a new question sent; the answer is awaited off
/// the clock.
void measureTicks(benchmark::State &state, const QDBusConnection &bus)
{
    platform::PowerAssertionProbeDBus probe(bus, bus, g_desktop->index);
    for (auto _ : state) {
        state.PauseTiming();
        settle(probe);
        state.ResumeTiming();
        benchmark::DoNotOptimize(probe.displaySleepAssertionOwner());
    }
}

/// Both services answer and nothing inhibits idle, so every inhibitor of both is examined.
void BM_PowerAssertionTick(benchmark::State &state)
{
    measureTicks(state, g_desktop->bus.connect(QStringLiteral("bench-client")));
}
BENCHMARK(BM_PowerAssertionTick);

/// A whole question and its answers: real time includes the services' replies, CPU time is this
/// thread's share (the tick plus handling every reply on the event loop).
void BM_PowerAssertionQuestionAnswered(benchmark::State &state)
{
    const QDBusConnection client = g_desktop->bus.connect(QStringLiteral("bench-answered"));
    platform::PowerAssertionProbeDBus probe(client, client, g_desktop->index);
    for (auto _ : state) {
        settle(probe);
        benchmark::DoNotOptimize(probe.displaySleepAssertionOwner());
    }
}
BENCHMARK(BM_PowerAssertionQuestionAnswered);

void BM_PowerAssertionTickServicesAbsent(benchmark::State &state)
{
    test::PrivateBus empty;
    measureTicks(state, empty.connect(QStringLiteral("bench-empty")));
}
BENCHMARK(BM_PowerAssertionTickServicesAbsent);

/// logind holds every answer, and with it the session manager, which shares its peer thread.
void BM_PowerAssertionTickSlowPeer(benchmark::State &state)
{
    test::PrivateBus bus;
    test::FakeDesktopBus slow(bus);
    slow.publishGnomeSession({ { QStringLiteral("org.example.Files"), 4 } });
    slow.logind().holdAnswers();
    const QDBusConnection client = bus.connect(QStringLiteral("bench-slow"));
    platform::PowerAssertionProbeDBus probe(client, client, g_desktop->index);
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.displaySleepAssertionOwner());
    slow.logind().stopHolding();
    settle(probe);
}
BENCHMARK(BM_PowerAssertionTickSlowPeer);

/// One tick of every probe: the clocks, `input`, the display-awake probe (its answer awaited off the
/// clock) and `frontmost`.
void measureWholeTicks(benchmark::State &state, signals::InputActivityProbe &input,
    signals::FrontmostAppProbe &frontmost, const QString &connectionName)
{
    const QDBusConnection client = g_desktop->bus.connect(connectionName);
    platform::SignalClockLinux clock;
    platform::PowerAssertionProbeDBus power(client, client, g_desktop->index);
    for (auto _ : state) {
        state.PauseTiming();
        settle(power);
        state.ResumeTiming();
        benchmark::DoNotOptimize(clock.wallNow());
        benchmark::DoNotOptimize(clock.monotonicNow());
        benchmark::DoNotOptimize(clock.awakeNow());
        benchmark::DoNotOptimize(input.snapshot());
        benchmark::DoNotOptimize(power.displaySleepAssertionOwner());
        benchmark::DoNotOptimize(frontmost.currentFrontmostApp());
    }
}

void BM_WholeTickOfProbes(benchmark::State &state)
{
    platform::InputActivityProbeX11 input(g_desktop->server.display());
    platform::FrontmostAppProbeX11 frontmost(g_desktop->index, g_desktop->server.display());
    measureWholeTicks(state, input, frontmost, QStringLiteral("bench-tick"));
}
BENCHMARK(BM_WholeTickOfProbes);

/// Skips the Wayland benchmarks where no headless sway session could start.
bool haveSway(benchmark::State &state)
{
    if (!g_desktop->sway.socket().isEmpty())
        return true;
    state.SkipWithError(qPrintable(u"no headless sway session: "_qs + g_desktop->sway.error()));
    return false;
}

void BM_WaylandInputSnapshot(benchmark::State &state)
{
    if (!haveSway(state))
        return;
    platform::InputActivityProbeWayland probe(g_desktop->sway.socket());
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.snapshot());
}
BENCHMARK(BM_WaylandInputSnapshot);

void BM_WaylandFrontmostApp(benchmark::State &state)
{
    if (!haveSway(state))
        return;
    platform::FrontmostAppProbeWlr probe(g_desktop->index, g_desktop->sway.socket());
    if (!probe.currentFrontmostApp())
        state.SkipWithError("no frontmost application in the benchmark session");
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.currentFrontmostApp());
}
BENCHMARK(BM_WaylandFrontmostApp);

void BM_WholeTickOfWaylandProbes(benchmark::State &state)
{
    if (!haveSway(state))
        return;
    platform::InputActivityProbeWayland input(g_desktop->sway.socket());
    platform::FrontmostAppProbeWlr frontmost(g_desktop->index, g_desktop->sway.socket());
    measureWholeTicks(state, input, frontmost, QStringLiteral("bench-wayland-tick"));
}
BENCHMARK(BM_WholeTickOfWaylandProbes);

/// What a tick pays with Mutter's idle monitor: the known answer, a question and a watch sent; the
/// answers are awaited off the clock.
void BM_MutterInputSnapshot(benchmark::State &state)
{
    test::FakeMutterIdleMonitor monitor(g_desktop->bus);
    monitor.setIdleMilliseconds(4'000);
    platform::InputActivityProbeMutter probe(g_desktop->bus.connect(QStringLiteral("bench-mutter")));
    for (auto _ : state) {
        state.PauseTiming();
        while (probe.isAsking())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.ResumeTiming();
        benchmark::DoNotOptimize(probe.snapshot());
    }
}
BENCHMARK(BM_MutterInputSnapshot);

/// The KWin path's tick: the last report, nothing asked.
void BM_KWinFrontmostApp(benchmark::State &state)
{
    test::FakeKWinScripting kwin(g_desktop->bus);
    platform::FrontmostAppProbeKWin probe(g_desktop->bus.connect(QStringLiteral("bench-kwin")), g_desktop->index);
    test::eventually([&] { return !kwin.reportAddress().isEmpty(); });
    kwin.activate(QStringLiteral("org.example.Bench"), QStringLiteral("BenchWindow"));
    test::eventually([&] { return probe.currentFrontmostApp().has_value(); });
    for (auto _ : state)
        benchmark::DoNotOptimize(probe.currentFrontmostApp());
}
BENCHMARK(BM_KWinFrontmostApp);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Desktop desktop;
    if (desktop.server.display().isEmpty() || desktop.bus.address().isEmpty()) {
        std::fprintf(stderr, "cannot start the benchmark desktop: %s %s\n", qPrintable(desktop.server.error()),
            qPrintable(desktop.bus.error()));
        return 1;
    }
    desktop.services = std::make_unique<test::FakeDesktopBus>(desktop.bus);
    desktop.services->logind().setInhibitors({ { QStringLiteral("sleep"), QStringLiteral("NetworkManager"),
                                                   QStringLiteral("wait"), QStringLiteral("delay"), 0, 1 },
        { QStringLiteral("handle-power-key"), QStringLiteral("desktop"), QStringLiteral("keys"),
            QStringLiteral("block"), 0, 1 },
        { QStringLiteral("shutdown:sleep"), QStringLiteral("updates"), QStringLiteral("install"),
            QStringLiteral("block"), 0, 1 } });
    desktop.services->publishGnomeSession(
        { { QStringLiteral("org.example.Files"), 4 }, { QStringLiteral("org.example.Sync"), 1 } });

    // The system's application entries plus the benchmark window's own.
    const QString apps = desktop.dataDir.path() + QStringLiteral("/applications/");
    QDir().mkpath(apps);
    QFile entry(apps + QStringLiteral("org.example.Bench.desktop"));
    if (entry.open(QIODevice::WriteOnly))
        entry.write("[Desktop Entry]\nType=Application\nName=Bench\nStartupWMClass=BenchWindow\n");
    entry.close();
    desktop.index = std::make_shared<platform::DesktopEntryIndex>(
        QStringList { apps } + platform::DesktopEntryIndex::xdgApplicationDirs(), QStringLiteral("ko_KR.UTF-8"));
    desktop.window
        = std::make_unique<test::TestWindow>(desktop.server.display(), QByteArray("bench\0BenchWindow\0", 18));
    test::eventually([&] {
        if (test::activeWindow(desktop.server.display()) == desktop.window->id())
            return true;
        desktop.server.xdotool({ QStringLiteral("windowactivate"), QString::number(desktop.window->id()) });
        return false;
    });
    if (!desktop.sway.socket().isEmpty())
        desktop.sway.openWindow(QStringLiteral("org.example.Bench"));
    g_desktop = &desktop;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The meeting detector's two probes: one sample of both, as every 30 seconds while a user is
// signed in and meetings are enabled. The microphone is asked of a private PulseAudio daemon; the
// camera probe reads this machine's real process table, with plain files standing in for the
// video devices so that the table is read even where the machine has no camera.

#include "platform/PulseServer.h"
#include "platform/linux/media/CameraProbeProcfs.h"
#include "platform/linux/media/MicrophoneProbePulse.h"

#include <QRegularExpression>

#include <csignal>
#include <sys/wait.h>
#include <vector>

namespace {

/// Idle child processes that bring the process table up to a given size while the object lives.
class ProcessCrowd
{
public:
    explicit ProcessCrowd(int processes)
    {
        while (processCount() < processes) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::pause();
                ::_exit(0);
            }
            if (child < 0)
                break;
            m_children.push_back(child);
        }
    }
    ~ProcessCrowd()
    {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }
    ProcessCrowd(const ProcessCrowd &) = delete;
    ProcessCrowd &operator=(const ProcessCrowd &) = delete;

    static int processCount()
    {
        return static_cast<int>(QDir(QStringLiteral("/proc"))
                                    .entryList({}, QDir::Dirs | QDir::NoDotAndDotDot)
                                    .filter(QRegularExpression(QStringLiteral("^[0-9]+$")))
                                    .size());
    }

private:
    std::vector<pid_t> m_children;
};

/// A device folder of plain files "video0" and "video1" that nobody holds open.
struct FakeVideoDevices
{
    QTemporaryDir dir;
    FakeVideoDevices()
    {
        for (const char *name : { "video0", "video1" }) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            if (file.open(QIODevice::WriteOnly))
                file.close();
        }
    }
};

/// How many processes the table held and how many open-file links of them the probe could read.
void countProcesses(benchmark::State &state)
{
    const QStringList processes = QDir(QStringLiteral("/proc"))
                                      .entryList({}, QDir::Dirs | QDir::NoDotAndDotDot)
                                      .filter(QRegularExpression(QStringLiteral("^[0-9]+$")));
    qsizetype links = 0;
    for (const QString &process : processes) {
        const QDir files(QStringLiteral("/proc/%1/fd").arg(process));
        for (const QString &file : files.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            if (!QFile::symLinkTarget(files.filePath(file)).isEmpty())
                ++links;
        }
    }
    state.counters["processes"] = static_cast<double>(processes.size());
    state.counters["fileLinks"] = static_cast<double>(links);
}

/// The sample as taken every time: nothing opened or closed a device since the last one.
void BM_MeetingProbesSample(benchmark::State &state)
{
    const ProcessCrowd crowd(static_cast<int>(state.range(0)));
    test::PulseServer server;
    if (server.address().isEmpty()) {
        state.SkipWithError(qPrintable(server.error()));
        return;
    }
    FakeVideoDevices devices;
    platform::MicrophoneProbePulse microphone({ server.address() });
    platform::CameraProbeProcfs camera({ devices.dir.path(), QStringLiteral("/proc"), ::getuid() });
    benchmark::DoNotOptimize(microphone.isMicrophoneInUse());
    benchmark::DoNotOptimize(camera.isCameraInUse());
    for (auto _ : state) {
        benchmark::DoNotOptimize(microphone.isMicrophoneInUse());
        benchmark::DoNotOptimize(camera.isCameraInUse());
    }
    countProcesses(state);
}
BENCHMARK(BM_MeetingProbesSample)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);

/// The sample after a device was opened or closed: the whole process table is read.
void BM_CameraProbeFullScan(benchmark::State &state)
{
    const ProcessCrowd crowd(static_cast<int>(state.range(0)));
    FakeVideoDevices devices;
    platform::CameraProbeProcfs camera({ devices.dir.path(), QStringLiteral("/proc"), ::getuid() });
    for (auto _ : state)
        benchmark::DoNotOptimize(camera.scanNow());
    countProcesses(state);
}
BENCHMARK(BM_CameraProbeFullScan)->Arg(0)->Arg(300)->Unit(benchmark::kMicrosecond);

/// The first question to the sound server: connection, subscription and the first answer.
void BM_MicrophoneProbeFirstAnswer(benchmark::State &state)
{
    test::PulseServer server;
    if (server.address().isEmpty()) {
        state.SkipWithError(qPrintable(server.error()));
        return;
    }
    for (auto _ : state) {
        platform::MicrophoneProbePulse microphone({ server.address() });
        benchmark::DoNotOptimize(microphone.isMicrophoneInUse());
        state.PauseTiming();
        if (!microphone.isConnected())
            state.SkipWithError("the probe did not connect");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MicrophoneProbeFirstAnswer)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
