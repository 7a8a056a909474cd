#pragma once

#include "FakeTable.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class QTcpSocket;
class QWebSocketServer;

namespace lumack::test {

/// The realtime service of the fake project, as strict as the hosted one where a client could go
/// wrong: Phoenix channels over WebSockets, in the framing the connection asked for with `vsn`:
/// version 1.0.0 (objects, the default) or 2.0.0 (arrays `[join_ref, ref, topic, event, payload]`).
///
/// - A frame must be, in 1.0.0, a JSON object with a text `topic` and `event`, an object `payload`
///   and a `ref` member (text or null); in 2.0.0 an array of exactly those five with `join_ref` and
///   `ref` text or null. Anything else (the other framing included) ends the connection, as the
///   service's socket process crashes on it. In 2.0.0 a reply carries the join ref of its channel
///   (of the frame it answers when the channel is not joined), a push that of its channel, and
///   `phx_close` the closed channel's join ref in both places. `received()` holds every frame in
///   the object form.
/// - `phoenix`/`heartbeat` is answered `ok`. An event other than a join on a topic not joined is
///   answered `error` "unmatched topic".
/// - `phx_join` checks `payload.access_token` (absent: the anonymous role) and answers `error`
///   with the refusal as `reason`, or `ok` with the `postgres_changes` bindings of
///   `payload.config` echoed in order, each with a server `id` (equal bindings get equal ids).
///   Only after the subscribe delay does the subscription start: a `system` notice "Subscribed to
///   PostgreSQL" (or, for a binding of an unknown table or column or an unsupported filter, a
///   `system` error). Changes committed before are not delivered. A second join of a joined topic
///   closes the first (`phx_close` with the old join ref).
/// - `postgres_changes` go to every subscribed binding whose event (or "*"), table and filter
///   (`col=eq|neq|lt|lte|gt|gte.value`) match, and only for rows of the channel's user (row-level
///   security: the anonymous role sees none). Deletes carry only the old key and reach only
///   bindings without a filter, as on the hosted service.
/// - `access_token` replaces the channel's token; a refused one, like a token found expired by
///   `confirmTokens`, ends the channel with a `system` error and `phx_close`.
/// - `phx_leave` is answered `ok`, followed by `phx_close`.
/// - A connection silent for the idle timeout is closed.
///
/// Main thread only.
class FakeRealtime final : public QObject
{
    Q_OBJECT
public:
    /// Whom a token stands for: a user, the anonymous role (neither), or a refusal text.
    struct Bearer
    {
        std::optional<QUuid> user;
        QString refusal;
    };
    using Authenticate = std::function<Bearer(const QString &token)>;
    using TableLookup = std::function<const FakeTable *(const QString &name)>;

    /// One frame a client sent, with the number (from 1) of the connection it came on, in the
    /// object form whatever the connection's framing.
    struct ReceivedFrame
    {
        int connection = 0;
        QJsonObject frame;
    };

    FakeRealtime(TableLookup tables, Authenticate authenticate, FakeTable::Clock clock, QObject *parent = nullptr);
    ~FakeRealtime() override;

    /// Takes a connection whose upgrade request was accepted; the request is still unread on it.
    void accept(QTcpSocket *socket);
    /// Queues the committed `changes` of `table` for the channels subscribed to them.
    void publish(const TableSchema &table, const std::vector<FakeTable::RowChange> &changes);

    // Faults.
    /// Ends every open connection at once, without a closing handshake.
    void dropConnections();
    /// Frames of these events (e.g. "heartbeat", "phx_join") are ignored from now on.
    void setIgnoredEvents(QSet<QString> events) { m_ignoredEvents = std::move(events); }
    void setSubscribeDelay(std::chrono::milliseconds delay) { m_subscribeDelay = delay; }
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    /// Checks every joined channel's token as the service does from time to time.
    void confirmTokens();

    // Inspection.
    const QList<ReceivedFrame> &received() const { return m_received; }
    /// The received frames of `event`, in order.
    QList<ReceivedFrame> received(const QString &event) const;
    int connectionsAccepted() const { return m_accepted; }
    int openConnections() const;

private:
    class Connection;
    friend class Connection;

    qint64 bindingId(const QJsonObject &binding);
    void deliver(const QString &table, const std::vector<FakeTable::RowChange> &changes);

    TableLookup m_tables;
    Authenticate m_authenticate;
    FakeTable::Clock m_clock;
    QWebSocketServer *m_server;
    QList<QPointer<Connection>> m_connections;
    QHash<QByteArray, qint64> m_bindingIds;
    QSet<QString> m_ignoredEvents;
    std::chrono::milliseconds m_subscribeDelay { 0 };
    std::chrono::milliseconds m_idleTimeout { 60'000 };
    QList<ReceivedFrame> m_received;
    int m_accepted = 0;
};

} // namespace lumack::test
