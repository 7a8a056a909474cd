// `lumack report` over a year of a heavy user's records in the embedded SQLite store: one day and
// the whole year as text and as JSON, one day as JSON and as a PNG picture; and `lumack export` of the
// year as JSON lines and as CSV. The store is filled once per run
// through LocalBackend (2024 in Europe/Berlin: 8 sessions, 400 focus segments over 40
// applications, 144 presence segments and 2 meetings a day, about 200,000 timeline events).
// LUMACK_BENCH_DIR names a folder that keeps the filled store between runs (filling takes minutes);
// without it the store is made in a temporary folder and removed.

#include "backend/local/LocalBackend.h"
#include "cli/ExportCommand.h"
#include "cli/ReportCommand.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace lumack;
using signals::Instant;

const QTimeZone kZone(QByteArrayLiteral("Europe/Berlin"));
const QDate kFirstDay(2024, 1, 1);
const QDate kLastDay(2024, 12, 31);
constexpr int kSessionsPerDay = 8;
constexpr int kFocusPerSession = 50;
constexpr int kPresencePerSession = 18;
constexpr int kApps = 40;

QString timestamp(Instant at)
{
    return signals::toDateTime(at).toString(Qt::ISODateWithMs);
}

class YearStore
{
public:
    YearStore()
        : m_folder(qEnvironmentVariableIsEmpty("LUMACK_BENCH_DIR") ? m_temporary.path()
                                                                   : qEnvironmentVariable("LUMACK_BENCH_DIR"))
        , m_settings(m_folder.filePath(QStringLiteral("report-year.ini")), QSettings::IniFormat)
        , m_backend(m_folder.filePath(QStringLiteral("report-year.sqlite")), m_settings, signals::systemWallClock,
              backend::LocalBackend::Durability::Deferred)
    {
        const QString filled = QStringLiteral("bench/filled");
        if (m_settings.value(filled).toBool()) {
            // Opening a kept store may upgrade its layout; that happens here, not in a measurement.
            test::awaitTask(m_backend.select({ u"computer_sessions"_qs, {}, std::nullopt, { u"id"_qs }, 1 }));
            std::fprintf(stderr, "store: reusing %s\n", qPrintable(m_folder.filePath(u"report-year.sqlite"_qs)));
            return;
        }
        QElapsedTimer timer;
        timer.start();
        m_user = signals::uuidText(test::awaitTask(m_backend.currentSession()).userId);
        for (QDate day = kFirstDay; day <= kLastDay; day = day.addDays(1))
            fillDay(day);
        flush();
        m_settings.setValue(filled, true);
        m_settings.sync();
        std::fprintf(stderr, "store: %lld sessions, %lld timeline events, filled in %.1f s\n", m_sessionCount,
            m_eventCount, static_cast<double>(timer.elapsed()) / 1000);
    }

    backend::LocalBackend &backend() { return m_backend; }

private:
    void fillDay(QDate day)
    {
        const Instant morning = signals::instantFromDateTime(QDateTime(day, QTime(8, 0), kZone));
        for (int s = 0; s < kSessionsPerDay; ++s) {
            const Instant start = morning + std::chrono::minutes(90 * s);
            const Instant end = start + std::chrono::minutes(80);
            m_sessions.append(QJsonObject { { u"user_id"_qs, m_user }, { u"device_id"_qs, u"BENCH-DEVICE"_qs },
                { u"client_id"_qs, signals::uuidText(m_ids.next()) }, { u"started_at"_qs, timestamp(start) },
                { u"ended_at"_qs, timestamp(end) }, { u"duration_seconds"_qs, 4800 },
                { u"had_video_extension"_qs, false }, { u"activity_class"_qs, u"active_use"_qs },
                { u"is_active"_qs, false }, { u"schema_version"_qs, 1 } });
            ++m_sessionCount;
            const auto focusLength = std::chrono::minutes(80) / kFocusPerSession;
            for (int f = 0; f < kFocusPerSession; ++f) {
                const int app = (f * f + s) % kApps;
                event(u"mac_app_focus"_qs, start + f * focusLength, start + (f + 1) * focusLength,
                    QStringLiteral(R"({"appName":"App %1","bundleId":"com.example.app%1","durationSeconds":96})")
                        .arg(app));
            }
            const auto presenceLength = std::chrono::minutes(80) / kPresencePerSession;
            for (int p = 0; p < kPresencePerSession; ++p) {
                event(u"mac_user_active"_qs, start + p * presenceLength,
                    start + (p + 1) * presenceLength - std::chrono::seconds(1), u"{\"durationSeconds\":265}"_qs);
            }
        }
        for (int m = 0; m < 2; ++m) {
            const Instant start = morning + std::chrono::hours(2 + 5 * m);
            event(u"mac_meeting"_qs, start, start + std::chrono::minutes(30),
                u"{\"cameraUsed\":true,\"durationSeconds\":1800,\"micUsed\":true}"_qs);
        }
        if (m_events.size() >= 2000)
            flush();
    }

    void event(const QString &category, Instant start, Instant end, const QString &payload)
    {
        m_events.append(QJsonObject { { u"client_id"_qs, signals::uuidText(m_ids.next()) }, { u"user_id"_qs, m_user },
            { u"timestamp"_qs, timestamp(start) }, { u"end_timestamp"_qs, timestamp(end) },
            { u"duration_seconds"_qs, signals::secondsBetween(end, start) }, { u"source"_qs, u"mac"_qs },
            { u"category"_qs, category }, { u"payload_json"_qs, payload }, { u"confidence"_qs, 1.0 },
            { u"client_updated_at"_qs, timestamp(start) }, { u"time_zone_identifier"_qs, u"Europe/Berlin"_qs } });
        ++m_eventCount;
    }

    void flush()
    {
        test::awaitTask(m_backend.upsert({ u"computer_sessions"_qs, m_sessions, u"user_id,client_id"_qs, false }));
        test::awaitTask(m_backend.upsert({ u"timeline_events"_qs, m_events, u"client_id,user_id"_qs, false }));
        m_sessions = {};
        m_events = {};
    }

    QTemporaryDir m_temporary;
    QDir m_folder;
    QSettings m_settings;
    backend::LocalBackend m_backend;
    signals::SequentialClientIds m_ids;
    QString m_user;
    QJsonArray m_sessions;
    QJsonArray m_events;
    qint64 m_sessionCount = 0;
    qint64 m_eventCount = 0;
};

/// Made by main after the application object and destroyed before it (the SQL connection needs it).
std::unique_ptr<YearStore> g_store;

YearStore &store()
{
    return *g_store;
}

/// Counts what a command writes and keeps nothing: what is measured is reading and formatting,
/// and the peak resident memory shows whether a command holds what it wrote.
class CountingDevice : public QIODevice
{
public:
    CountingDevice() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        written += length;
        return length;
    }
};

/// Runs `command(output, errors)` once per iteration; a status other than 0 or any error text
/// ends the benchmark with that text.
template<typename Command> void measure(benchmark::State &state, const Command &command)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        CountingDevice output;
        QBuffer errors;
        errors.open(QIODevice::WriteOnly);
        const int status = test::awaitTask(command(output, errors));
        if (status != 0 || !errors.data().isEmpty()) {
            state.SkipWithError(errors.data().constData());
            return;
        }
        bytes = output.written;
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}

void runReport(benchmark::State &state, QDate from, QDate to, cli::ReportFormat format)
{
    measure(state, [=](QIODevice &output, QIODevice &errors) {
        return cli::writeReport({ from, to, format, {} },
            { &store().backend(), kZone, signals::systemWallClock(), QStringLiteral("en") }, output, errors);
    });
}

void BM_ReportOneDayText(benchmark::State &state)
{
    runReport(state, QDate(2024, 7, 10), QDate(2024, 7, 10), cli::ReportFormat::Text);
}
BENCHMARK(BM_ReportOneDayText)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportOneDayJson(benchmark::State &state)
{
    runReport(state, QDate(2024, 7, 10), QDate(2024, 7, 10), cli::ReportFormat::Json);
}
BENCHMARK(BM_ReportOneDayJson)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportOneDayPng(benchmark::State &state)
{
    runReport(state, QDate(2024, 7, 10), QDate(2024, 7, 10), cli::ReportFormat::Png);
}
BENCHMARK(BM_ReportOneDayPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportYearText(benchmark::State &state)
{
    runReport(state, kFirstDay, kLastDay, cli::ReportFormat::Text);
}
BENCHMARK(BM_ReportYearText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReportYearJson(benchmark::State &state)
{
    runReport(state, kFirstDay, kLastDay, cli::ReportFormat::Json);
}
BENCHMARK(BM_ReportYearJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void runExport(benchmark::State &state, cli::ExportFormat format)
{
    measure(state, [format](QIODevice &output, QIODevice &errors) {
        return cli::writeExport(
            { cli::DayRange { kFirstDay, kLastDay }, format, {} }, { &store().backend(), kZone }, output, errors);
    });
}

void BM_ExportYearJsonl(benchmark::State &state)
{
    runExport(state, cli::ExportFormat::Jsonl);
}
BENCHMARK(BM_ExportYearJsonl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExportYearCsv(benchmark::State &state)
{
    runExport(state, cli::ExportFormat::Csv);
}
BENCHMARK(BM_ExportYearCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // Pictures need fonts, hence a QGuiApplication; nothing is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_store = std::make_unique<YearStore>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_store.reset();
    return 0;
}
