#include "sources/AffectorPauseCache.h"

#include "backend/BackendError.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>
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
    const quint64 generation = ++m_generation;
    // Nobody counts as observed until the change is done, so that nothing reads for the old user.
    m_observationStartedFor.reset();
    if (auto channel = std::exchange(m_realtimeChannel, nullptr)) {
        co_await channel->unsubscribe();
        if (!self)
            co_return;
    }
    if (!userId) {
        m_pausedSourceIds.clear();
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
    if (channel)
        watchChannel(*channel, generation);
    m_realtimeChannel = std::move(channel);
    m_observationStartedFor = userId;
}

void AffectorPauseCache::watchChannel(backend::RealtimeChannel &channel, quint64 generation)
{
    connect(&channel, &backend::RealtimeChannel::resubscribed, this, [this] {
        m_unjoined.reset();
        tasks::startDetached(reread(), lcSources(), "AffectorPauseCache");
    });
    connect(&channel, &backend::RealtimeChannel::failed, this, [this, generation](const backend::BackendError &error) {
        tasks::startDetached(rejoin(generation, error.description()), lcSources(), "AffectorPauseCache");
    });
}

QCoro::Task<void> AffectorPauseCache::rejoin(quint64 generation, QString why)
{
    if (m_rejoiningFor == generation)
        co_return;
    const QPointer<AffectorPauseCache> self(this);
    m_rejoiningFor = generation;
    m_unjoined.report(QStringLiteral("pause changes are not followed until the channel is joined again: ") + why);
    for (qsizetype attempt = 0;; ++attempt) {
        co_await QCoro::sleepFor(m_rejoinDelays.value(std::min(attempt, m_rejoinDelays.size() - 1)));
        if (!self)
            co_return;
        // Held here: a change of user may let go of the channel while it is joining.
        const std::shared_ptr<backend::RealtimeChannel> channel = m_realtimeChannel;
        if (m_generation != generation || !channel)
            break;
        std::optional<backend::BackendError::Kind> refused;
        try {
            co_await channel->subscribe();
        } catch (const backend::BackendError &error) {
            refused = error.kind();
        } catch (...) {
            refused = backend::BackendError::Kind::Realtime;
        }
        if (!self)
            co_return;
        if (m_generation != generation)
            break;
        // A join left unanswered keeps being tried by the channel, which announces its success.
        if (refused == backend::BackendError::Kind::Network)
            break;
        if (!refused) {
            m_unjoined.reset();
            tasks::startDetached(reread(), lcSources(), "AffectorPauseCache");
            break;
        }
    }
    if (m_rejoiningFor == generation)
        m_rejoiningFor.reset();
}

QCoro::Task<void> AffectorPauseCache::reread()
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
        if (!m_observationStartedFor)
            break;
        const quint64 generation = m_generation;
        Loaded loaded = co_await load(*m_observationStartedFor);
        if (!self)
            co_return;
        if (m_generation != generation)
            continue; // another user (or none) is observed by now; their channel may ask again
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
