#pragma once

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/supabase/PhoenixFrame.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <optional>
#include <vector>

namespace lumack::backend {

class RealtimeSocket;

/// A realtime channel of the hosted project: the topic "realtime:<name>" on the client's shared
/// RealtimeSocket, joined with its postgres_changes bindings and the current access token.
///
/// `subscribe` returns once the server has answered the join and confirmed the database
/// subscription; it throws `Realtime` when the server refuses either (the channel is then closed),
/// and `Network` when neither came within the join timeout — the channel then keeps trying on the
/// reconnection schedule and announces a later success with `resubscribed`. A joined channel
/// rejoins by itself after every reconnection (again announced with `resubscribed`) and takes
/// over new access tokens. When the server ends it (a system error, a rejected token, a close),
/// it emits `failed` and stays closed until `subscribe` is called again.
///
/// Main thread only. Owned by its callers through the pointer the client hands out; it may
/// outlive the client and then stays silent. A listener may let go of the last pointer while
/// handling a signal: nothing of the channel is touched after it emits.
class RealtimeChannelPhoenix final : public RealtimeChannel
{
    Q_OBJECT
public:
    RealtimeChannelPhoenix(QString name, RealtimeSocket &socket);
    ~RealtimeChannelPhoenix() override;

    QString name() const override { return m_name; }
    /// Registrations take effect at the next `subscribe`; only Eq filters exist on this backend.
    void listen(RealtimeChange::Type type, const QString &schema, const QString &table,
        std::optional<RowFilter> filter) override;
    QCoro::Task<void> subscribe() override;
    /// Sends phx_leave and waits for its reply (at most the join timeout).
    QCoro::Task<void> unsubscribe() override;

private:
    friend class RealtimeSocket;

    enum class State {
        Closed, ///< not subscribed, left, or ended by the server
        Joining, ///< wants to be joined: waiting for the connection, the token, or the replies
        Joined,
        Leaving,
    };
    struct Binding
    {
        QJsonObject config; ///< as sent: event, schema, table, filter
        qint64 serverId = -1; ///< from the join reply
    };
    /// Suspends a caller of `subscribe` or `unsubscribe` until the channel settles its wait.
    struct Waiter
    {
        std::coroutine_handle<> handle;
        std::optional<BackendError> *outcome;
    };
    struct Settled
    {
        std::vector<Waiter> &queue;
        std::optional<BackendError> outcome;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { queue.push_back({ handle, &outcome }); }
        std::optional<BackendError> await_resume() { return std::move(outcome); }
    };

    QString topic() const;
    // Called by the socket.
    void socketOpened();
    void socketLost();
    void frameReceived(const PhoenixFrame &frame);
    void accessTokenChanged();

    /// Whether the server may hold a channel for the current join.
    bool serverHoldsChannel() const;
    void close();
    void startJoin();
    QCoro::Task<void> sendJoin(quint64 attempt);
    void joinReplied(const PhoenixFrame &reply);
    void systemNotice(const QJsonObject &payload);
    void joined();
    void joinTimedOut();
    void retryJoinLater();
    /// The server ended the channel or refused it: closes it and tells the caller.
    void end(const BackendError &error);
    void deliver(const QJsonObject &payload);
    QCoro::Task<void> pushAccessToken();
    /// Resumes every waiter of `queue` with `outcome`, from the event loop.
    void settle(std::vector<Waiter> &queue, const std::optional<BackendError> &outcome);
    BackendError failure(BackendError::Kind kind, const QString &text) const;

    QString m_name;
    QPointer<RealtimeSocket> m_socket;
    QList<Binding> m_registered; ///< by `listen`, in order; the server's reply follows this order
    QList<Binding> m_bindings; ///< those of the current subscription, with their server ids
    State m_state = State::Closed;
    quint64 m_attempt = 0; ///< counts joins and leaves, so late answers to earlier ones are ignored
    QString m_joinRef; ///< of the join in flight or joined
    QString m_leaveRef;
    bool m_joinAnswered = false; ///< ok reply received, database subscription not yet confirmed
    bool m_attached = false;
    bool m_unsupportedRegistration = false;
    bool m_tokenStale = false; ///< the token changed while a join was under way
    int m_failedJoins = 0;
    QString m_token; ///< the token the server holds for this channel
    QTimer m_joinTimer;
    QTimer m_retryTimer;
    std::vector<Waiter> m_subscribers;
    std::vector<Waiter> m_leavers;
};

} // namespace lumack::backend
