// Records per second from a delivery call to a written row: each iteration hands one record to
// OutboxRecordDelivery and waits until the outbox has delivered it (queued in the pending file,
// decoded by the live transport, written by the pusher or the computer-sessions service). Against
// the loopback fake hosted project and against the embedded SQLite backend (synced commits).
#include "FakeSupabase.h"
#include "backend/ServerClock.h"
#include "backend/local/LocalBackend.h"
#include "backend/supabase/SupabaseClient.h"
#include "delivery/ComputerSessionsService.h"
#include "delivery/LiveOutboxTransport.h"
#include "delivery/OutboxRecordDelivery.h"
#include "delivery/TimelinePusher.h"
#include "outbox/SignalOutbox.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "support/AwaitTask.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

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
    explicit Pipeline(Target target)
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
        m_outbox = std::make_unique<outbox::SignalOutbox>(m_dir.filePath(QStringLiteral("outbox-pending.jsonl")),
            *m_transport, QList<double> {}, &outbox::SignalOutbox::sleepOnEventLoop);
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

BENCHMARK(BM_SessionToHostedRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FocusToHostedRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SessionToLocalRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_FocusToLocalRow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace
