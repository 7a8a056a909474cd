#include "sources/AffectorPauseCache.h"

#include "backend/BackendError.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QPointer>

#include <exception>

namespace lumack::sources {

namespace {

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AffectorSourceStateError &failure) {
        return failure.description();
    } catch (const backend::BackendError &failure) {
        return failure.description();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

AffectorPauseCache::AffectorPauseCache(backend::BackendClient &client, QObject *parent)
    : QObject(parent)
    , m_service(client)
{ }

AffectorPauseCache::~AffectorPauseCache() = default;

QCoro::Task<void> AffectorPauseCache::hydrate(std::optional<QUuid> userId)
{
    const QPointer<AffectorPauseCache> self(this);
    const quint64 ticket = m_nextTicket++;
    while (m_servingTicket != ticket)
        co_await Turn { *this, ticket };
    // Overtaken while waiting: the latest call decides the state, so this one has nothing to do.
    if (ticket + 1 == m_nextTicket)
        co_await observe(std::move(userId));
    if (self)
        serveNextTurn();
}

void AffectorPauseCache::serveNextTurn()
{
    ++m_servingTicket;
    // Resumed from the event loop, not from inside the finishing call, so that every waiter has
    // suspended again by then; each checks its own turn. Calls still waiting when the cache is
    // destroyed are never resumed.
    tasks::runOnMainThread(this, [this] {
        for (std::coroutine_handle<> waiter : std::exchange(m_waiting, {}))
            waiter.resume();
    });
}

QCoro::Task<AffectorPauseCache::Loaded> AffectorPauseCache::load(QUuid userId)
{
    Loaded loaded;
    try {
        const QList<AffectorSourceStateDTO> rows = co_await m_service.fetchAll(userId);
        for (const AffectorSourceStateDTO &row : rows) {
            if (row.isPaused)
                loaded.paused.insert(row.sourceId);
        }
    } catch (...) {
        loaded.failure = describe(std::current_exception());
    }
    co_return loaded;
}

QCoro::Task<void> AffectorPauseCache::observe(std::optional<QUuid> userId)
{
    if (userId == m_observationStartedFor)
        co_return;
    const QPointer<AffectorPauseCache> self(this);
    if (auto channel = std::exchange(m_realtimeChannel, nullptr)) {
        co_await channel->unsubscribe();
        if (!self)
            co_return;
    }
    if (!userId) {
        m_pausedSourceIds.clear();
        m_observationStartedFor.reset();
        co_return;
    }

    Loaded loaded = co_await load(*userId);
    if (!self)
        co_return;
    if (!loaded.failure.isEmpty())
        logging::warning(lcSources(), "AffectorPauseCache", QStringLiteral("hydrate failed: ") + loaded.failure);
    m_pausedSourceIds = std::move(loaded.paused);

    // Built before the co_await: GCC 12 destroys temporaries of a suspending expression twice.
    AffectorSourceStateService::ChangeHandler onChange = [self](const AffectorSourceStateDTO &row) {
        if (!self)
            return;
        // Applied in a call of its own, after whatever is running now.
        tasks::runOnMainThread(self.data(), [self, row] {
            if (self)
                self->applyChange(row);
        });
    };
    std::shared_ptr<backend::RealtimeChannel> channel;
    try {
        channel = co_await m_service.subscribe(*userId, std::move(onChange));
    } catch (...) {
        // The service ignores a refused join; anything else leaves the user without a channel.
    }
    if (!self)
        co_return;
    if (channel) {
        const backend::RealtimeChannel *observed = channel.get();
        connect(observed, &backend::RealtimeChannel::resubscribed, this, [this, user = *userId, observed] {
            tasks::startDetached(reread(user, observed), lcSources(), "AffectorPauseCache");
        });
    }
    m_realtimeChannel = std::move(channel);
    m_observationStartedFor = userId;
}

QCoro::Task<void> AffectorPauseCache::reread(QUuid userId, const backend::RealtimeChannel *channel)
{
    if (m_rereading) {
        m_rereadAgain = true;
        co_return;
    }
    const QPointer<AffectorPauseCache> self(this);
    m_rereading = true;
    do {
        m_rereadAgain = false;
        m_changesDuringReread.clear();
        Loaded loaded = co_await load(userId);
        if (!self)
            co_return;
        if (m_realtimeChannel.get() != channel)
            break; // another user (or none) is observed by now
        if (!loaded.failure.isEmpty()) {
            logging::warning(lcSources(), "AffectorPauseCache", QStringLiteral("re-read failed: ") + loaded.failure);
            continue;
        }
        for (const AffectorSourceStateDTO &row : std::as_const(m_changesDuringReread))
            applyRow(loaded.paused, row);
        m_pausedSourceIds = std::move(loaded.paused);
    } while (m_rereadAgain);
    m_rereading = false;
    m_changesDuringReread.clear();
}

void AffectorPauseCache::applyChange(const AffectorSourceStateDTO &row)
{
    if (m_rereading)
        m_changesDuringReread.append(row);
    applyRow(m_pausedSourceIds, row);
}

void AffectorPauseCache::applyRow(QSet<QString> &paused, const AffectorSourceStateDTO &row)
{
    if (row.isPaused)
        paused.insert(row.sourceId);
    else
        paused.remove(row.sourceId);
}

} // namespace lumack::sources
