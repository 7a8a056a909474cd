#include "backend/supabase/RealtimeSocket.h"

#include "backend/EndpointUrl.h"
#include "backend/supabase/RealtimeChannelPhoenix.h"
#include "backend/supabase/SharedNetwork.h"
#include "signals/Logging.h"

#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace lumack::backend {

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr const char kClassName[] = "RealtimeSocket";

QUrl socketUrl(const QUrl &projectUrl, const QString &anonKey)
{
    QUrl url = endpointUrl(projectUrl, u"/realtime/v1/websocket"_s);
    url.setScheme(url.scheme() == u"https" ? u"wss"_s : u"ws"_s);
    QUrlQuery query;
    query.addQueryItem(u"apikey"_s, anonKey);
    query.addQueryItem(u"vsn"_s, u"1.0.0"_s);
    url.setQuery(query);
    return url;
}

} // namespace

std::chrono::milliseconds RealtimeTimings::reconnectDelay(int attempt) const
{
    if (reconnectDelays.isEmpty())
        return joinTimeout;
    return reconnectDelays.at(std::clamp<qsizetype>(attempt, 0, reconnectDelays.size() - 1));
}

RealtimeSocket::RealtimeSocket(QUrl projectUrl, QString anonKey, AccessToken accessToken, QObject *parent)
    : QObject(parent)
    , m_url(socketUrl(projectUrl, anonKey))
    , m_accessToken(std::move(accessToken))
{
    for (QTimer *timer : { &m_heartbeatTimer, &m_reconnectTimer, &m_handshakeTimer })
        timer->setTimerType(Qt::PreciseTimer);
    m_reconnectTimer.setSingleShot(true);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RealtimeSocket::beat);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RealtimeSocket::open);
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        if (QWebSocket *socket = m_socket) {
            socket->abort();
            lost(socket);
        }
    });
}

RealtimeSocket::~RealtimeSocket()
{
    if (m_socket)
        m_socket->disconnect(this);
}

bool RealtimeSocket::isConnected() const
{
    return m_socket && m_open;
}

void RealtimeSocket::attach(RealtimeChannelPhoenix &channel)
{
    if (!m_channels.contains(&channel))
        m_channels.append(&channel);
    if (!m_socket && !m_reconnectTimer.isActive())
        open();
}

void RealtimeSocket::detach(RealtimeChannelPhoenix &channel)
{
    m_channels.removeAll(&channel);
    m_channels.removeAll(nullptr);
    if (m_channels.isEmpty())
        close();
}

QString RealtimeSocket::makeRef()
{
    return QString::number(m_nextRef++);
}

bool RealtimeSocket::send(const PhoenixFrame &frame)
{
    if (!isConnected())
        return false;
    m_socket->sendTextMessage(QString::fromUtf8(frame.encoded()));
    return true;
}

void RealtimeSocket::accessTokenChanged()
{
    for (const QPointer<RealtimeChannelPhoenix> &channel : channels()) {
        if (channel)
            channel->accessTokenChanged();
    }
}

QList<QPointer<RealtimeChannelPhoenix>> RealtimeSocket::channels() const
{
    return m_channels;
}

void RealtimeSocket::open()
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    m_socket = socket;
    connect(socket, &QWebSocket::connected, this, [this, socket] { connected(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket == m_socket && socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            logging::warning(lcBackend(), kClassName,
                u"the server sent a realtime message over %1 bytes; the connection is closed"_s.arg(kMaxMessageBytes));
        lost(socket);
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] {
        socket->abort();
        lost(socket);
    });
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this, socket](const QString &text) { received(socket, text); });
    m_handshakeTimer.start(m_timings.joinTimeout);
    socket->open(m_url);
}

void RealtimeSocket::close()
{
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    m_handshakeTimer.stop();
    m_pendingHeartbeat.clear();
    m_failedAttempts = 0;
    m_open = false;
    if (QWebSocket *socket = std::exchange(m_socket, nullptr)) {
        socket->disconnect(this);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        socket->close();
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    }
}

void RealtimeSocket::connected(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    m_handshakeTimer.stop();
    m_open = true;
    if (m_failedAttempts > 0)
        logging::info(lcBackend(), kClassName, u"realtime connection restored"_s);
    m_failedAttempts = 0;
    m_heartbeatTimer.start(m_timings.heartbeat);
    const QPointer<RealtimeSocket> self(this);
    for (const QPointer<RealtimeChannelPhoenix> &channel : channels()) {
        if (!self)
            return;
        if (channel)
            channel->socketOpened();
    }
}

void RealtimeSocket::lost(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    m_socket = nullptr;
    m_open = false;
    socket->disconnect(this);
    socket->deleteLater();
    m_heartbeatTimer.stop();
    m_handshakeTimer.stop();
    m_pendingHeartbeat.clear();

    const QPointer<RealtimeSocket> self(this);
    for (const QPointer<RealtimeChannelPhoenix> &channel : channels()) {
        if (!self)
            return;
        if (channel)
            channel->socketLost();
    }
    m_channels.removeAll(nullptr);
    if (m_channels.isEmpty() || m_socket)
        return;
    const std::chrono::milliseconds delay = m_timings.reconnectDelay(m_failedAttempts++);
    if (m_failedAttempts == 1) {
        logging::info(lcBackend(), kClassName, u"realtime connection lost; reconnecting in %1 ms"_s.arg(delay.count()));
    }
    m_reconnectTimer.start(delay);
}

void RealtimeSocket::received(QWebSocket *socket, const QString &text)
{
    if (socket != m_socket)
        return;
    const std::optional<PhoenixFrame> frame = PhoenixFrame::decode(text.toUtf8());
    if (!frame) {
        logging::warning(lcBackend(), kClassName, u"ignored a realtime frame that does not parse"_s);
        return;
    }
    if (frame->topic == phoenix::kSocketTopic) {
        if (frame->event == phoenix::kReply && frame->ref == m_pendingHeartbeat)
            m_pendingHeartbeat.clear();
        return;
    }
    const QPointer<RealtimeSocket> self(this);
    for (const QPointer<RealtimeChannelPhoenix> &channel : channels()) {
        if (!self)
            return;
        if (channel && channel->topic() == frame->topic)
            channel->frameReceived(*frame);
    }
}

void RealtimeSocket::beat()
{
    if (!isConnected())
        return;
    if (!m_pendingHeartbeat.isEmpty()) {
        logging::info(lcBackend(), kClassName, u"realtime heartbeat unanswered; reconnecting"_s);
        QWebSocket *socket = m_socket;
        socket->abort();
        lost(socket);
        return;
    }
    m_pendingHeartbeat = makeRef();
    send(PhoenixFrame { phoenix::kSocketTopic, phoenix::kHeartbeat, {}, m_pendingHeartbeat, {} });
}

} // namespace lumack::backend
