#pragma once

#include "backend/BackendClient.h"
#include "signals/DeliveryPorts.h"
#include "signals/Logging.h"
#include "sources/AffectorSourceStateService.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace lumack::sources {

/// The signal sources the signed-in user paused from another client, loaded when the user is set
/// and kept current through the realtime channel on the user's affector_source_state rows. The
/// application owns one and hands it to everything that asks whether a source is paused.
///
/// Main thread only: `hydrate` runs there, and every change from the channel is applied there in
/// a queued call of its own, in arrival order. Overlapping `hydrate` calls are serialised: each
/// waits for the one before it to finish, and a call that a later call overtook while it waited
/// returns without doing anything. So exactly one channel stays open, on the last requested user.
/// When the channel rejoins after an interruption, the set is loaded again, since changes made
/// meanwhile never arrive; changes that come while it loads are applied again over the new set.
/// A channel the server ends is joined again on the `rejoinDelays` schedule until it is joined or
/// another user is observed, with one log line while it is not; the set is then loaded again.
/// The client must outlive the cache.
class AffectorPauseCache final : public QObject, public signals::PausedSources
{
    Q_OBJECT
public:
    explicit AffectorPauseCache(backend::BackendClient &client, QObject *parent = nullptr);
    ~AffectorPauseCache() override;

    /// Waits before the first, second, ... attempt to join a channel the server ended; the last
    /// one repeats. Shorter only in tests.
    void setRejoinDelays(QList<std::chrono::milliseconds> delays) { m_rejoinDelays = std::move(delays); }

    /// Observes `userId`: closes the channel of the previous user, loads the user's paused sources
    /// (on failure: a diagnostic line and an empty set) and opens the user's channel; with no
    /// user, leaves the set empty and no channel open. Does nothing for the user already observed.
    /// Never throws.
    QCoro::Task<void> hydrate(std::optional<QUuid> userId);

    /// Empty while nobody is observed or when loading failed.
    const QSet<QString> &pausedSourceIds() const { return m_pausedSourceIds; }
    /// The user whose sources are loaded and observed.
    std::optional<QUuid> observationStartedFor() const { return m_observationStartedFor; }
    bool isPaused(const QString &sourceId) const override { return m_pausedSourceIds.contains(sourceId); }

private:
    /// Suspends the calling `hydrate` until `ticket` is served.
    struct Turn
    {
        AffectorPauseCache &cache;
        quint64 ticket;
        bool await_ready() const noexcept { return cache.m_servingTicket == ticket; }
        void await_suspend(std::coroutine_handle<> waiter) { cache.m_waiting.push_back(waiter); }
        void await_resume() const noexcept { }
    };

    /// A user's paused sources as fetched, or the description of why the fetch failed.
    struct Loaded
    {
        QSet<QString> paused;
        QString failure; ///< empty: loaded
    };

    void serveNextTurn();
    QCoro::Task<Loaded> load(QUuid userId);
    QCoro::Task<void> observe(std::optional<QUuid> userId);
    void applyChange(const AffectorSourceStateDTO &row);
    static void applyRow(QSet<QString> &paused, const AffectorSourceStateDTO &row);
    /// Follows the server's interruptions of the channel just opened for the observation `generation`.
    void watchChannel(backend::RealtimeChannel &channel, quint64 generation);
    /// Reloads the observed user's set after the channel was joined again.
    QCoro::Task<void> reread();
    /// Joins the channel of the observation `generation` again after the server ended it.
    QCoro::Task<void> rejoin(quint64 generation, QString why);

    AffectorSourceStateService m_service;
    QSet<QString> m_pausedSourceIds;
    std::optional<QUuid> m_observationStartedFor;
    std::shared_ptr<backend::RealtimeChannel> m_realtimeChannel;
    /// Counts the changes of observation: work started for one observation (a reread, a rejoin)
    /// checks it after every suspension, since a later channel may sit at the same address.
    quint64 m_generation = 0;
    QList<std::chrono::milliseconds> m_rejoinDelays { std::chrono::seconds(1), std::chrono::seconds(2),
        std::chrono::seconds(5), std::chrono::seconds(10) };
    std::optional<quint64> m_rejoiningFor; ///< the generation whose channel is being joined again
    logging::OnceLine m_unjoined { lcSources(), "AffectorPauseCache" };
    quint64 m_nextTicket = 0; ///< handed to the next call
    quint64 m_servingTicket = 0; ///< the call allowed to run
    std::vector<std::coroutine_handle<>> m_waiting; ///< suspended calls, resumed after every turn
    bool m_rereading = false;
    bool m_rereadAgain = false; ///< the channel rejoined again while reloading
    QList<AffectorSourceStateDTO> m_changesDuringReread;
};

} // namespace lumack::sources
