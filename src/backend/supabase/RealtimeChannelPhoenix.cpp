#include "backend/supabase/RealtimeChannelPhoenix.h"

#include "backend/supabase/RealtimeSocket.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace lumack::backend {

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr const char kClassName[] = "RealtimeChannelPhoenix";

QString changeTypeText(RealtimeChange::Type type)
{
    switch (type) {
    case RealtimeChange::Type::Insert:
        return u"INSERT"_s;
    case RealtimeChange::Type::Update:
        return u"UPDATE"_s;
    case RealtimeChange::Type::Delete:
        return u"DELETE"_s;
    }
    return {};
}

std::optional<RealtimeChange::Type> changeType(const QString &text)
{
    if (text == u"INSERT")
        return RealtimeChange::Type::Insert;
    if (text == u"UPDATE")
        return RealtimeChange::Type::Update;
    if (text == u"DELETE")
        return RealtimeChange::Type::Delete;
    return std::nullopt;
}

/// The binding the server echoed matches the one sent: same event, schema, table and filter.
bool sameBinding(const QJsonObject &sent, const QJsonObject &echoed)
{
    for (const QLatin1StringView key : { "event"_L1, "schema"_L1, "table"_L1, "filter"_L1 }) {
        if (sent.value(key) != echoed.value(key))
            return false;
    }
    return true;
}

} // namespace

RealtimeChannelPhoenix::RealtimeChannelPhoenix(QString name, RealtimeSocket &socket)
    : m_name(std::move(name))
    , m_socket(&socket)
{
    m_joinTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    m_joinTimer.setTimerType(Qt::PreciseTimer);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_joinTimer, &QTimer::timeout, this, &RealtimeChannelPhoenix::joinTimedOut);
    connect(&m_retryTimer, &QTimer::timeout, this, &RealtimeChannelPhoenix::startJoin);
}

RealtimeChannelPhoenix::~RealtimeChannelPhoenix()
{
    // Callers keep the channel while they await it, so nobody is left waiting here.
    if (!m_socket || !m_attached)
        return;
    if (serverHoldsChannel())
        m_socket->send({ topic(), phoenix::kLeave, {}, m_socket->makeRef(), m_joinRef });
    m_socket->detach(*this);
}

QString RealtimeChannelPhoenix::topic() const
{
    return u"realtime:"_s + m_name;
}

void RealtimeChannelPhoenix::listen(
    RealtimeChange::Type type, const QString &schema, const QString &table, std::optional<RowFilter> filter)
{
    QJsonObject config { { u"event"_s, changeTypeText(type) }, { u"schema"_s, schema }, { u"table"_s, table } };
    if (filter) {
        if (filter->op != RowFilter::Op::Eq)
            m_unsupportedRegistration = true;
        config.insert(u"filter"_s, filter->column + u"=eq."_s + filter->value);
    }
    m_registered.append(Binding { config, -1 });
}

BackendError RealtimeChannelPhoenix::failure(BackendError::Kind kind, const QString &text) const
{
    return BackendError(kind, u"Realtime channel \"%1\": %2"_s.arg(m_name, text));
}

bool RealtimeChannelPhoenix::serverHoldsChannel() const
{
    return m_state == State::Joined || (m_state == State::Joining && !m_joinRef.isEmpty());
}

QCoro::Task<void> RealtimeChannelPhoenix::subscribe()
{
    if (!m_socket)
        throw failure(BackendError::Kind::NotAvailable, u"its client is gone"_s);
    if (m_unsupportedRegistration)
        throw failure(BackendError::Kind::Invalid, u"only equality filters are supported"_s);
    if (m_state == State::Joined)
        co_return;
    if (m_state != State::Joining) {
        m_bindings = m_registered;
        m_failedJoins = 0;
        m_state = State::Joining;
        ++m_attempt; // a leave still waiting for its reply no longer closes the channel
        settle(m_leavers, std::nullopt);
        m_joinTimer.stop();
        if (!m_attached) {
            m_attached = true;
            m_socket->attach(*this);
        }
        startJoin();
    }
    const std::optional<BackendError> outcome = co_await Settled { m_subscribers, std::nullopt };
    if (outcome)
        throw *outcome;
}

QCoro::Task<void> RealtimeChannelPhoenix::unsubscribe()
{
    m_retryTimer.stop();
    m_joinTimer.stop();
    if (m_state == State::Closed)
        co_return;
    settle(m_subscribers, failure(BackendError::Kind::Network, u"left before it was joined"_s));
    const quint64 attempt = ++m_attempt;
    if (serverHoldsChannel() && m_socket && m_socket->isConnected()) {
        m_state = State::Leaving;
        m_leaveRef = m_socket->makeRef();
        m_socket->send({ topic(), phoenix::kLeave, {}, m_leaveRef, m_joinRef });
        m_joinTimer.start(m_socket->timings().joinTimeout);
        const QPointer<RealtimeChannelPhoenix> self(this);
        co_await Settled { m_leavers, std::nullopt };
        if (!self || attempt != m_attempt)
            co_return; // subscribed again meanwhile
    }
    close();
}

void RealtimeChannelPhoenix::close()
{
    m_state = State::Closed;
    ++m_attempt;
    m_joinRef.clear();
    m_leaveRef.clear();
    m_joinAnswered = false;
    m_joinTimer.stop();
    m_retryTimer.stop();
    if (m_attached && m_socket) {
        m_attached = false;
        m_socket->detach(*this);
    }
}

void RealtimeChannelPhoenix::startJoin()
{
    m_retryTimer.stop();
    if (m_state != State::Joining || !m_socket)
        return;
    if (!m_joinTimer.isActive())
        m_joinTimer.start(m_socket->timings().joinTimeout);
    if (!m_socket->isConnected())
        return; // `socketOpened` starts it again
    m_joinRef.clear();
    m_joinAnswered = false;
    tasks::startDetached(sendJoin(++m_attempt), lcBackend(), kClassName);
}

QCoro::Task<void> RealtimeChannelPhoenix::sendJoin(quint64 attempt)
{
    const QPointer<RealtimeChannelPhoenix> self(this);
    QString token;
    try {
        token = co_await m_socket->accessToken();
    } catch (const BackendError &error) {
        if (self && attempt == m_attempt && m_state == State::Joining)
            end(error);
        co_return;
    }
    if (!self || attempt != m_attempt || m_state != State::Joining || !m_socket || !m_socket->isConnected())
        co_return;

    QJsonArray bindings;
    for (const Binding &binding : std::as_const(m_bindings))
        bindings.append(binding.config);
    const QJsonObject config { { u"broadcast"_s, QJsonObject { { u"ack"_s, false }, { u"self"_s, false } } },
        { u"presence"_s, QJsonObject { { u"key"_s, QString() } } }, { u"postgres_changes"_s, bindings },
        { u"private"_s, false } };
    m_joinRef = m_socket->makeRef();
    m_token = token;
    m_tokenStale = false;
    m_socket->send(
        { topic(), phoenix::kJoin, { { u"config"_s, config }, { u"access_token"_s, token } }, m_joinRef, m_joinRef });
    m_joinTimer.start(m_socket->timings().joinTimeout);
}

void RealtimeChannelPhoenix::socketOpened()
{
    if (m_state == State::Joining)
        startJoin();
}

void RealtimeChannelPhoenix::socketLost()
{
    if (m_state == State::Leaving) {
        settle(m_leavers, std::nullopt); // the server drops the channel with the connection
        return;
    }
    if (m_state != State::Joined && m_state != State::Joining)
        return;
    m_state = State::Joining;
    ++m_attempt;
    m_joinRef.clear();
    m_joinAnswered = false;
    m_retryTimer.stop();
    if (m_subscribers.empty())
        m_joinTimer.stop(); // nobody waits; the next join starts its own
}

void RealtimeChannelPhoenix::accessTokenChanged()
{
    if (m_state == State::Joined)
        tasks::startDetached(pushAccessToken(), lcBackend(), kClassName);
    else if (m_state == State::Joining)
        m_tokenStale = true;
}

QCoro::Task<void> RealtimeChannelPhoenix::pushAccessToken()
{
    const QPointer<RealtimeChannelPhoenix> self(this);
    const quint64 attempt = m_attempt;
    const QString token = co_await m_socket->accessToken();
    if (!self || attempt != m_attempt || m_state != State::Joined || !m_socket || token == m_token)
        co_return;
    if (m_socket->send(
            { topic(), phoenix::kAccessToken, { { u"access_token"_s, token } }, m_socket->makeRef(), m_joinRef }))
        m_token = token;
}

void RealtimeChannelPhoenix::frameReceived(const PhoenixFrame &frame)
{
    if (frame.event == phoenix::kReply) {
        if (m_state == State::Joining && !m_joinAnswered && !m_joinRef.isEmpty() && frame.ref == m_joinRef)
            joinReplied(frame);
        else if (m_state == State::Leaving && frame.ref == m_leaveRef)
            settle(m_leavers, std::nullopt);
        return;
    }
    if (frame.event == phoenix::kPostgresChanges) {
        if (m_state == State::Joined)
            deliver(frame.payload);
        return;
    }
    if (frame.event == phoenix::kSystem) {
        if (m_state == State::Joined || (m_state == State::Joining && m_joinAnswered))
            systemNotice(frame.payload);
        return;
    }
    // The server's close and error name the join they end in `ref`; older joins are not ours.
    if (m_joinRef.isEmpty() || frame.ref != m_joinRef)
        return;
    if (frame.event == phoenix::kClose) {
        if (m_state == State::Leaving)
            settle(m_leavers, std::nullopt);
        else if (m_state == State::Joined || m_state == State::Joining)
            end(failure(BackendError::Kind::Realtime, u"closed by the server"_s));
    } else if (frame.event == phoenix::kError && (m_state == State::Joined || m_state == State::Joining)) {
        // The server's side of the channel crashed; it comes back with a new join.
        m_state = State::Joining;
        ++m_attempt;
        m_joinRef.clear();
        m_joinAnswered = false;
        retryJoinLater();
    }
}

void RealtimeChannelPhoenix::joinReplied(const PhoenixFrame &reply)
{
    const QJsonObject response = reply.replyResponse();
    if (reply.replyStatus() != u"ok") {
        const QJsonValue reason = response.value("reason"_L1);
        const QString text = reason.isString()
            ? reason.toString()
            : QString::fromUtf8(QJsonDocument(reply.payload).toJson(QJsonDocument::Compact));
        end(failure(BackendError::Kind::Realtime, u"the server refused the join: "_s + text));
        return;
    }
    const QJsonArray echoed = response.value("postgres_changes"_L1).toArray();
    bool matches = echoed.size() == m_bindings.size();
    for (qsizetype i = 0; matches && i < echoed.size(); ++i) {
        const QJsonObject binding = echoed.at(i).toObject();
        const QJsonValue id = binding.value("id"_L1);
        matches = id.isDouble() && sameBinding(m_bindings[i].config, binding);
        if (matches)
            m_bindings[i].serverId = id.toInteger();
    }
    if (!matches) {
        end(failure(BackendError::Kind::Realtime, u"the server confirmed other bindings than were asked for"_s));
        return;
    }
    m_joinAnswered = true;
    if (m_bindings.isEmpty())
        joined();
}

void RealtimeChannelPhoenix::systemNotice(const QJsonObject &payload)
{
    const QString status = payload.value("status"_L1).toString();
    if (status == u"error") {
        end(failure(BackendError::Kind::Realtime, u"the server ended it: "_s + payload.value("message"_L1).toString()));
        return;
    }
    if (status == u"ok" && m_state == State::Joining && payload.value("extension"_L1) == phoenix::kPostgresChanges)
        joined();
}

void RealtimeChannelPhoenix::joined()
{
    m_state = State::Joined;
    m_joinTimer.stop();
    m_failedJoins = 0;
    if (m_tokenStale)
        accessTokenChanged();
    if (!m_subscribers.empty()) {
        settle(m_subscribers, std::nullopt);
        return;
    }
    Q_EMIT resubscribed();
}

void RealtimeChannelPhoenix::joinTimedOut()
{
    if (m_state == State::Leaving) {
        settle(m_leavers, std::nullopt);
        return;
    }
    if (m_state != State::Joining || !m_socket)
        return;
    settle(m_subscribers,
        failure(BackendError::Kind::Network,
            u"not joined within %1 ms; still trying"_s.arg(m_socket->timings().joinTimeout.count())));
    if (m_socket->isConnected()) {
        // The server left the join unanswered: ask again later, ignoring a late answer to this one.
        ++m_attempt;
        m_joinRef.clear();
        m_joinAnswered = false;
        retryJoinLater();
    }
}

void RealtimeChannelPhoenix::retryJoinLater()
{
    if (m_socket)
        m_retryTimer.start(m_socket->timings().reconnectDelay(m_failedJoins++));
}

void RealtimeChannelPhoenix::end(const BackendError &error)
{
    if (serverHoldsChannel() && m_socket)
        m_socket->send({ topic(), phoenix::kLeave, {}, m_socket->makeRef(), m_joinRef });
    close();
    settle(m_leavers, std::nullopt);
    if (!m_subscribers.empty()) {
        settle(m_subscribers, error);
        return;
    }
    logging::warning(lcBackend(), kClassName, error.description());
    Q_EMIT failed(error);
}

void RealtimeChannelPhoenix::deliver(const QJsonObject &payload)
{
    const QJsonArray ids = payload.value("ids"_L1).toArray();
    const bool ours = std::any_of(m_bindings.cbegin(), m_bindings.cend(), [&](const Binding &binding) {
        return std::any_of(ids.begin(), ids.end(),
            [&](const QJsonValue &id) { return id.isDouble() && id.toInteger() == binding.serverId; });
    });
    const QJsonObject data = payload.value("data"_L1).toObject();
    const std::optional<RealtimeChange::Type> type = changeType(data.value("type"_L1).toString());
    if (!ours || !type)
        return;
    Q_EMIT changeReceived(RealtimeChange { *type, data.value("schema"_L1).toString(), data.value("table"_L1).toString(),
        data.value("record"_L1).toObject(), data.value("old_record"_L1).toObject() });
}

void RealtimeChannelPhoenix::settle(std::vector<Waiter> &queue, const std::optional<BackendError> &outcome)
{
    if (queue.empty())
        return;
    std::vector<Waiter> waiters = std::exchange(queue, {});
    for (Waiter &waiter : waiters)
        *waiter.outcome = outcome;
    // Resumed from the event loop, never inside the frame handling that settled them; the waiters'
    // frames keep the channel alive, but do not rely on it.
    QTimer::singleShot(0, [waiters = std::move(waiters)] {
        for (const Waiter &waiter : waiters)
            waiter.handle.resume();
    });
}

} // namespace lumack::backend
