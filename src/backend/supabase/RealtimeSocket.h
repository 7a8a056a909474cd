#pragma once

#include "backend/supabase/PhoenixFrame.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QWebSocket;

namespace lumack::backend {

class RealtimeChannelPhoenix;

/// The intervals of a realtime connection. The defaults are the hosted service's; tests shorten
/// them.
struct RealtimeTimings
{
    /// A heartbeat goes out this often; one still unanswered when the next is due ends the
    /// connection.
    std::chrono::milliseconds heartbeat { 25'000 };
    /// Waits before the first, second, ... reconnection attempt after a lost or failed connection;
    /// the last one repeats. Also the waits between join attempts of a channel the server leaves
    /// unanswered.
    QList<std::chrono::milliseconds> reconnectDelays { std::chrono::milliseconds(1'000),
        std::chrono::milliseconds(2'000), std::chrono::milliseconds(5'000), std::chrono::milliseconds(10'000) };
    /// How long a join (and a leave) may wait for its reply, and a connection for its handshake.
    std::chrono::milliseconds joinTimeout { 10'000 };

    std::chrono::milliseconds reconnectDelay(int attempt) const;
};

/// The one realtime connection of a SupabaseClient, shared by all of the client's channels: a
/// WebSocket to `<project>/realtime/v1/websocket?apikey=<anon key>&vsn=1.0.0` speaking Phoenix
/// frames. It opens when the first channel asks for it, is kept alive by heartbeats, reconnects
/// after losses on the `RealtimeTimings` schedule (telling every channel, which then rejoins), and
/// closes when the last channel lets go. Frames the server sends are handed to the channels of
/// their topic; heartbeat replies are its own. A message (or frame) from the server longer than
/// `kMaxMessageBytes` ends the connection, which then reconnects like after any loss.
///
/// Main thread only. Owned by the client; channels hold it weakly and go silent when it is gone.
class RealtimeSocket final : public QObject
{
    Q_OBJECT
public:
    /// The bearer token channels join with: the signed-in user's access token, else the anon key.
    /// Asked anew before every join, so it may refresh an expiring session first; never logged.
    using AccessToken = std::function<QCoro::Task<QString>()>;

    /// 1 MiB: the service's own limit on a change's payload is far smaller.
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;

    RealtimeSocket(QUrl projectUrl, QString anonKey, AccessToken accessToken, QObject *parent = nullptr);
    ~RealtimeSocket() override;

    /// Takes effect from the next connection attempt.
    void setTimings(RealtimeTimings timings) { m_timings = std::move(timings); }
    const RealtimeTimings &timings() const { return m_timings; }

    /// The token is no longer the one the channels joined with (a refresh, another session):
    /// every joined channel is sent the new one, so the server keeps delivering past the old
    /// token's expiry.
    void accessTokenChanged();
    QCoro::Task<QString> accessToken() const { return m_accessToken(); }

    bool isConnected() const;

    // Used by the channels.
    /// Adds `channel`, opening the connection when none is open or pending.
    void attach(RealtimeChannelPhoenix &channel);
    /// Removes `channel`; the connection closes with the last one.
    void detach(RealtimeChannelPhoenix &channel);
    /// A ref no frame of this connection has used.
    QString makeRef();
    /// Sends `frame`; false when no connection is open.
    bool send(const PhoenixFrame &frame);

private:
    void open();
    void close();
    void connected(QWebSocket *socket);
    /// The connection `socket` ended or never came up; reconnects while channels remain.
    void lost(QWebSocket *socket);
    void received(QWebSocket *socket, const QString &text);
    void beat();
    QList<QPointer<RealtimeChannelPhoenix>> channels() const;

    QUrl m_url;
    AccessToken m_accessToken;
    RealtimeTimings m_timings;
    QWebSocket *m_socket = nullptr; ///< the current connection or attempt; owned
    bool m_open = false; ///< `m_socket` completed its handshake
    QList<QPointer<RealtimeChannelPhoenix>> m_channels;
    QTimer m_heartbeatTimer;
    QTimer m_reconnectTimer;
    QTimer m_handshakeTimer;
    QString m_pendingHeartbeat; ///< the ref of the heartbeat awaiting its reply
    int m_failedAttempts = 0; ///< since the last connection that came up
    quint64 m_nextRef = 1;
};

} // namespace lumack::backend
