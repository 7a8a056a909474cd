// Records per second from a delivery call to a written row: each iteration hands one record to
// OutboxRecordDelivery and waits until the outbox has delivered it (queued in the pending file,
// decoded by the live transport, written by the pusher or the computer-sessions service). Against
// the loopback fake hosted project and against the embedded SQLite backend (synced commits).
//
// The backlog benchmarks drain a pending file of N operations left by an earlier run (half
// computer sessions, half focus events, each under its own key) in one drain, and count the bytes
// the process wrote to disk (the outbox file and the store together, from /proc/self/io) per
// delivered operation.
#include "FakeSupabase.h"
#include "backend/ServerClock.h"
#include "backend/local/LocalBackend.h"
#include "backend/supabase/SupabaseClient.h"
#include "delivery/ComputerSessionsService.h"
#include "delivery/LiveOutboxTransport.h"
#include "delivery/OutboxRecordDelivery.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "delivery/TimelinePusher.h"
#include "outbox/OutboxFile.h"
#include "outbox/SignalOutbox.h"
#include "signals/AtomicFile.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "support/AwaitTask.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

using namespace lumack;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kToken = QStringLiteral("bench-token");

class NothingPaused final : public signals::PausedSources
{
public:
    bool isPaused(const QString &) const override { return false; }
};

enum class Target { Hosted, Local };
enum class Record { Session, Focus };

/// The delivery side as the application wires it, on one backend.
class Pipeline
{
public:
    /// `pending`: the operations the pending file holds before the outbox is built.
    explicit Pipeline(Target target, const QList<outbox::OutboxOperation> &pending = {})
        : m_settings(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
    {
        if (target == Target::Hosted) {
            if (!m_hosted.listen())
                return;
            m_hosted.addUser(kUser, kToken);
            auto client = std::make_unique<backend::SupabaseClient>(m_hosted.url(), m_hosted.anonKey(), m_network);
            client->setSession(backend::AuthSession { kUser, kToken, {}, std::nullopt, {} });
            m_backend = std::move(client);
        } else {
            m_settings.setValue(
                QString::fromLatin1(backend::LocalBackend::kOwnerIdSettingsKey), signals::uuidText(kUser));
            m_backend
                = std::make_unique<backend::LocalBackend>(m_dir.filePath(QStringLiteral("local.sqlite")), m_settings);
        }
        m_sessions = std::make_unique<delivery::ComputerSessionsService>(*m_backend);
        m_pusher = std::make_unique<delivery::TimelinePusher>(
            *m_backend, *m_sessions, m_paused, []() -> QCoro::Task<QString> { co_return QStringLiteral("ko"); });
        m_transport = std::make_unique<delivery::LiveOutboxTransport>(*m_pusher, m_paused);
        const QString file = m_dir.filePath(QStringLiteral("outbox-pending.jsonl"));
        if (!pending.isEmpty()) {
            QList<outbox::file::Entry> entries;
            for (const outbox::OutboxOperation &operation : pending)
                entries.append(outbox::file::entryFor(operation));
            if (!signals::replaceFileAtomically(file, outbox::file::text(entries)))
                return;
        }
        m_outbox = std::make_unique<outbox::SignalOutbox>(
            file, *m_transport, QList<double> {}, &outbox::SignalOutbox::sleepOnEventLoop);
        m_delivery = std::make_unique<delivery::OutboxRecordDelivery>(*m_outbox, m_clock);
    }

    bool ready() const { return m_delivery != nullptr; }
    delivery::OutboxRecordDelivery &delivery() { return *m_delivery; }
    outbox::SignalOutbox &outbox() { return *m_outbox; }

private:
    QTemporaryDir m_dir;
    QSettings m_settings;
    test::FakeSupabase m_hosted;
    QNetworkAccessManager m_network;
    std::unique_ptr<backend::BackendClient> m_backend;
    NothingPaused m_paused;
    backend::NullServerClock m_clock;
    std::unique_ptr<delivery::ComputerSessionsService> m_sessions;
    std::unique_ptr<delivery::TimelinePusher> m_pusher;
    std::unique_ptr<delivery::LiveOutboxTransport> m_transport;
    std::unique_ptr<outbox::SignalOutbox> m_outbox;
    std::unique_ptr<delivery::OutboxRecordDelivery> m_delivery;
};

void deliveries(benchmark::State &state, Target target, Record record)
{
    Pipeline pipeline(target);
    if (!pipeline.ready()) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }
    const signals::Instant start
        = signals::parseIsoInstant(u"2025-03-01T09:00:00Z", signals::FractionalSeconds::Reject).value();
    // Short records: long focus segments would add an announcement to every delivery.
    const signals::Instant end = signals::addSeconds(start, 60);
    for (auto _ : state) {
        if (record == Record::Session) {
            test::awaitTask(pipeline.delivery().sendSession(
                { QUuid::createUuid(), start, end, false, QStringLiteral("Asia/Seoul") }, false, kUser,
                QStringLiteral("mac-1")));
        } else {
            test::awaitTask(
                pipeline.delivery().sendFocus({ QStringLiteral("com.example.editor"), QStringLiteral("Editor"), start,
                                                  end, QStringLiteral("Asia/Seoul") },
                    kUser));
        }
        if (pipeline.outbox().pendingCount() != 0) {
            state.SkipWithError("a record was not delivered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SessionToHostedRow(benchmark::State &state)
{
    deliveries(state, Target::Hosted, Record::Session);
}
void BM_FocusToHostedRow(benchmark::State &state)
{
    deliveries(state, Target::Hosted, Record::Focus);
}
void BM_SessionToLocalRow(benchmark::State &state)
{
    deliveries(state, Target::Local, Record::Session);
}
void BM_FocusToLocalRow(benchmark::State &state)
{
    deliveries(state, Target::Local, Record::Focus);
}

/// The bytes this process has had written to disk so far ("write_bytes" of /proc/self/io).
std::optional<qint64> bytesWrittenToDisk()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    }
    return std::nullopt;
}

/// `count` operations as an earlier run leaves them: sessions and short focus events alternating.
QList<outbox::OutboxOperation> backlog(qint64 count)
{
    const signals::Instant start
        = signals::parseIsoInstant(u"2025-03-01T09:00:00Z", signals::FractionalSeconds::Reject).value();
    QList<outbox::OutboxOperation> operations;
    operations.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        const signals::Instant from = signals::addSeconds(start, 120.0 * double(i));
        const signals::Instant to = signals::addSeconds(from, 60);
        const QUuid clientId = QUuid::createUuid();
        outbox::OutboxOperation operation { QUuid::createUuid(), outbox::OutboxOperation::Kind::ComputerSession,
            signals::uuidText(clientId), {}, from };
        if (i % 2 == 0) {
            delivery::ComputerSessionDTO session;
            session.userId = kUser;
            session.deviceId = QStringLiteral("mac-1");
            session.clientId = clientId;
            session.startedAt = from;
            session.endedAt = to;
            session.durationSeconds = 60;
            session.activityClass = QStringLiteral("active_use");
            operation.payload = delivery::payload::encodeComputerSessionText(session);
        } else {
            delivery::payload::TimelineOutboxPayload event;
            event.userId = kUser;
            event.row = { clientId, from, to, 60.0, QStringLiteral("mac"), QStringLiteral("mac_app_focus"),
                QStringLiteral(R"({"appName":"Editor","bundleId":"com.example.editor"})"),
                QStringLiteral("Asia/Seoul") };
            operation.kind = outbox::OutboxOperation::Kind::TimelineEvent;
            operation.payload = delivery::payload::encodeTimelinePayloadText(event);
        }
        operations.append(std::move(operation));
    }
    return operations;
}

void drainBacklog(benchmark::State &state, Target target)
{
    const qint64 count = state.range(0);
    qint64 written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Pipeline pipeline(target, backlog(count));
        if (!pipeline.ready() || pipeline.outbox().pendingCount() != count) {
            state.SkipWithError("cannot set up the pipeline with its backlog");
            return;
        }
        const std::optional<qint64> before = bytesWrittenToDisk();
        state.ResumeTiming();
        test::awaitTask(pipeline.outbox().drain());
        state.PauseTiming();
        const std::optional<qint64> after = bytesWrittenToDisk();
        if (pipeline.outbox().pendingCount() != 0) {
            state.SkipWithError("the backlog was not delivered");
            return;
        }
        if (before && after)
            written += *after - *before;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["diskBytesPerOperation"]
        = static_cast<double>(written) / static_cast<double>(state.iterations() * count);
}

void BM_DrainBacklogToHosted(benchmark::State &state)
{
    drainBacklog(state, Target::Hosted);
}
void BM_DrainBacklogToLocal(benchmark::State &state)
{
    drainBacklog(state, Target::Local);
}

BENCHMARK(BM_SessionToHostedRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FocusToHostedRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SessionToLocalRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FocusToLocalRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
// One drain per iteration; the smaller backlogs show how the cost grows with the backlog.
BENCHMARK(BM_DrainBacklogToHosted)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrainBacklogToLocal)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
