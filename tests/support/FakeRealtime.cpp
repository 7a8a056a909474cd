#include "FakeRealtime.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

namespace lumack::test {

namespace {

using namespace Qt::Literals::StringLiterals;

const QString kRealtimePrefix = u"realtime:"_s;

QString typeText(FakeTable::RowChange::Type type)
{
    switch (type) {
    case FakeTable::RowChange::Type::Insert:
        return u"INSERT"_s;
    case FakeTable::RowChange::Type::Update:
        return u"UPDATE"_s;
    case FakeTable::RowChange::Type::Delete:
        return u"DELETE"_s;
    }
    return {};
}

QString columnTypeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Uuid:
        return u"uuid"_s;
    case ColumnType::Text:
        return u"text"_s;
    case ColumnType::Boolean:
        return u"bool"_s;
    case ColumnType::Integer:
        return u"int4"_s;
    case ColumnType::Double:
        return u"float8"_s;
    case ColumnType::Timestamp:
        return u"timestamptz"_s;
    }
    return u"text"_s;
}

QJsonArray columnsOf(const TableSchema &schema)
{
    QJsonArray columns;
    for (const ColumnSchema &column : schema.columns)
        columns.append(QJsonObject { { u"name"_s, column.name }, { u"type"_s, columnTypeName(column.type) } });
    return columns;
}

/// `col=op.value` of a postgres_changes binding as a cell filter of `table`, or nothing.
std::optional<CellFilter> parseFilter(const FakeTable &table, const QString &text)
{
    static const QHash<QString, CellFilter::Op> kOps { { u"eq"_s, CellFilter::Op::Eq },
        { u"neq"_s, CellFilter::Op::Neq }, { u"lt"_s, CellFilter::Op::Lt }, { u"lte"_s, CellFilter::Op::Lte },
        { u"gt"_s, CellFilter::Op::Gt }, { u"gte"_s, CellFilter::Op::Gte } };
    const qsizetype equals = text.indexOf(u'=');
    const qsizetype dot = text.indexOf(u'.', equals + 1);
    if (equals <= 0 || dot < 0)
        return std::nullopt;
    const ColumnSchema *column = table.schema().column(text.left(equals));
    const QString op = text.mid(equals + 1, dot - equals - 1);
    if (!column || !kOps.contains(op))
        return std::nullopt;
    try {
        return CellFilter { column, kOps.value(op), { table.toStored(*column, text.mid(dot + 1)) } };
    } catch (const PostgrestError &) {
        return std::nullopt;
    }
}

} // namespace

/// One client connection and the channels joined on it.
class FakeRealtime::Connection final : public QObject
{
public:
    Connection(FakeRealtime &service, QWebSocket *socket, int number)
        : QObject(&service)
        , m_service(service)
        , m_socket(socket)
        , m_number(number)
        , m_arrays(QUrlQuery(socket->requestUrl()).queryItemValue(u"vsn"_s) == u"2.0.0")
    {
        socket->setParent(this);
        connect(socket, &QWebSocket::textMessageReceived, this, &Connection::received);
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this] { m_socket->abort(); });
        connect(socket, &QWebSocket::disconnected, this, &QObject::deleteLater);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->close(); });
        m_idle.start(m_service.m_idleTimeout);
    }

    bool isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }
    void drop() { m_socket->abort(); }

    void deliver(const FakeTable &table, const FakeTable::RowChange &change, const QString &commitTimestamp)
    {
        if (!isOpen())
            return;
        const bool deletion = change.type == FakeTable::RowChange::Type::Delete;
        const QString type = typeText(change.type);
        for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
            const Channel &channel = it.value();
            if (!channel.subscribed)
                continue;
            const bool visible = deletion
                || (channel.user
                    && change.record.value(u"user_id"_s).toString() == channel.user->toString(QUuid::WithoutBraces));
            if (!visible)
                continue;
            QJsonArray ids;
            for (const Binding &binding : channel.bindings) {
                const bool event = binding.event == u"*" || binding.event == type;
                const bool filtered = binding.filter
                    && (deletion || !table.matches(change.record, QList<CellFilter> { *binding.filter }));
                if (event && binding.table == table.schema().name && !filtered)
                    ids.append(binding.id);
            }
            if (ids.isEmpty())
                continue;
            QJsonObject data { { u"schema"_s, u"public"_s }, { u"table"_s, table.schema().name }, { u"type"_s, type },
                { u"commit_timestamp"_s, commitTimestamp }, { u"columns"_s, columnsOf(table.schema()) },
                { u"errors"_s, QJsonValue::Null } };
            if (!deletion)
                data.insert(u"record"_s, change.record);
            if (change.type != FakeTable::RowChange::Type::Insert)
                data.insert(u"old_record"_s, change.oldRecord);
            push(it.key(), u"postgres_changes"_s, { { u"ids"_s, ids }, { u"data"_s, data } });
        }
    }

    void confirmTokens()
    {
        for (const QString &topic : m_channels.keys()) {
            const Channel &channel = m_channels.value(topic);
            if (channel.token.isEmpty())
                continue;
            const Bearer bearer = m_service.m_authenticate(channel.token);
            if (!bearer.refusal.isEmpty())
                shutDown(topic, bearer.refusal);
        }
    }

private:
    struct Binding
    {
        qint64 id = 0;
        QString event;
        QString schema;
        QString table;
        QJsonValue filterText;
        std::optional<CellFilter> filter; ///< once subscribed
    };
    struct Channel
    {
        QString joinRef;
        QString token; ///< empty: the anonymous role
        std::optional<QUuid> user;
        QList<Binding> bindings;
        bool subscribed = false;
    };

    /// The object form of a frame in this connection's framing; none when it is malformed.
    std::optional<QJsonObject> readFrame(const QString &text) const
    {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        QJsonObject frame = document.object();
        if (m_arrays) {
            const QJsonArray array = document.array();
            if (!document.isArray() || array.size() != 5)
                return std::nullopt;
            frame = QJsonObject { { u"join_ref"_s, array.at(0) }, { u"ref"_s, array.at(1) },
                { u"topic"_s, array.at(2) }, { u"event"_s, array.at(3) }, { u"payload"_s, array.at(4) } };
        } else if (!document.isObject()) {
            return std::nullopt;
        }
        const QJsonValue ref = frame.value(u"ref"_s);
        const QJsonValue joinRef = frame.value(u"join_ref"_s);
        const bool wellFormed = frame.value(u"topic"_s).isString() && frame.value(u"event"_s).isString()
            && frame.value(u"payload"_s).isObject() && (ref.isString() || ref.isNull())
            && (joinRef.isString() || joinRef.isNull() || joinRef.isUndefined());
        if (!wellFormed)
            return std::nullopt;
        return frame;
    }

    void received(const QString &text)
    {
        m_idle.start(m_service.m_idleTimeout);
        const std::optional<QJsonObject> read = readFrame(text);
        if (!read) {
            m_socket->abort();
            return;
        }
        const QJsonObject &frame = *read;
        const QJsonValue ref = frame.value(u"ref"_s);
        const QJsonValue joinRef = frame.value(u"join_ref"_s);
        m_inboundJoinRef = joinRef.isString() ? joinRef : QJsonValue(QJsonValue::Null);
        m_service.m_received.append({ m_number, frame });
        const QString topic = frame.value(u"topic"_s).toString();
        const QString event = frame.value(u"event"_s).toString();
        const QJsonObject payload = frame.value(u"payload"_s).toObject();
        if (m_service.m_ignoredEvents.contains(event))
            return;
        if (topic == u"phoenix" && event == u"heartbeat") {
            reply(topic, ref, u"ok"_s, {});
            return;
        }
        if (event == u"phx_join") {
            join(topic, ref, joinRef.isString() ? joinRef.toString() : ref.toString(), payload);
            return;
        }
        if (!m_channels.contains(topic)) {
            reply(topic, ref, u"error"_s, { { u"reason"_s, u"unmatched topic"_s } });
            return;
        }
        if (event == u"phx_leave") {
            reply(topic, ref, u"ok"_s, {});
            push(topic, u"phx_close"_s, {}, m_channels.take(topic).joinRef);
        } else if (event == u"access_token") {
            takeToken(topic, payload.value(u"access_token"_s).toString());
        }
    }

    void join(const QString &topic, const QJsonValue &ref, const QString &joinRef, const QJsonObject &payload)
    {
        if (m_channels.contains(topic))
            push(topic, u"phx_close"_s, {}, m_channels.take(topic).joinRef);
        Channel channel { joinRef, payload.value(u"access_token"_s).toString(), std::nullopt, {}, false };
        if (!channel.token.isEmpty()) {
            const Bearer bearer = m_service.m_authenticate(channel.token);
            if (!bearer.refusal.isEmpty()) {
                reply(topic, ref, u"error"_s, { { u"reason"_s, bearer.refusal } });
                return;
            }
            channel.user = bearer.user;
        }
        QJsonArray echoed;
        const QJsonArray requested = payload.value(u"config"_s).toObject().value(u"postgres_changes"_s).toArray();
        for (const QJsonValue &value : requested) {
            const QJsonObject params = value.toObject();
            if (!params.value(u"event"_s).isString() || !params.value(u"schema"_s).isString()) {
                reply(topic, ref, u"error"_s, { { u"reason"_s, u"Invalid postgres_changes parameters"_s } });
                return;
            }
            const qint64 id = m_service.bindingId(params);
            channel.bindings.append(
                Binding { id, params.value(u"event"_s).toString().toUpper(), params.value(u"schema"_s).toString(),
                    params.value(u"table"_s).toString(), params.value(u"filter"_s), std::nullopt });
            QJsonObject answer = params;
            answer.insert(u"id"_s, id);
            echoed.append(answer);
        }
        m_channels.insert(topic, channel);
        reply(topic, ref, u"ok"_s, { { u"postgres_changes"_s, echoed } });
        if (!channel.bindings.isEmpty()) {
            QTimer::singleShot(m_service.m_subscribeDelay, this, [this, topic, joinRef] { subscribe(topic, joinRef); });
        }
    }

    void subscribe(const QString &topic, const QString &joinRef)
    {
        auto it = m_channels.find(topic);
        if (it == m_channels.end() || it->joinRef != joinRef)
            return;
        for (Binding &binding : it->bindings) {
            const FakeTable *table = m_service.m_tables(binding.table);
            const bool eventKnown
                = QStringList { u"INSERT"_s, u"UPDATE"_s, u"DELETE"_s, u"*"_s }.contains(binding.event);
            if (table && binding.filterText.isString())
                binding.filter = parseFilter(*table, binding.filterText.toString());
            const bool filterOk = binding.filterText.isUndefined() || binding.filter;
            if (!table || binding.schema != u"public" || !eventKnown || !filterOk) {
                system(topic, u"error"_s, u"postgres_changes"_s,
                    u"Unable to subscribe to changes with given parameters. Please check Realtime is enabled for "
                    "the given connect parameters: [event: %1, schema: %2, table: %3, filters: [%4]]"_s.arg(
                        binding.event, binding.schema, binding.table, binding.filterText.toString()));
                return;
            }
        }
        it->subscribed = true;
        system(topic, u"ok"_s, u"postgres_changes"_s, u"Subscribed to PostgreSQL"_s);
    }

    void takeToken(const QString &topic, const QString &token)
    {
        const Bearer bearer = m_service.m_authenticate(token);
        if (!bearer.refusal.isEmpty()) {
            shutDown(topic, bearer.refusal);
            return;
        }
        Channel &channel = m_channels[topic];
        channel.token = token;
        channel.user = bearer.user;
    }

    void shutDown(const QString &topic, const QString &message)
    {
        system(topic, u"error"_s, u"system"_s, message);
        push(topic, u"phx_close"_s, {}, m_channels.take(topic).joinRef);
    }

    void reply(const QString &topic, const QJsonValue &ref, const QString &status, const QJsonObject &response)
    {
        send({ { u"topic"_s, topic }, { u"event"_s, u"phx_reply"_s },
            { u"payload"_s, QJsonObject { { u"status"_s, status }, { u"response"_s, response } } },
            { u"ref"_s, ref } });
    }

    void push(const QString &topic, const QString &event, const QJsonObject &payload, const QString &ref = {})
    {
        send({ { u"topic"_s, topic }, { u"event"_s, event }, { u"payload"_s, payload },
            { u"ref"_s, ref.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(ref) } });
    }

    void system(const QString &topic, const QString &status, const QString &extension, const QString &message)
    {
        push(topic, u"system"_s,
            { { u"channel"_s, topic.mid(kRealtimePrefix.size()) }, { u"extension"_s, extension },
                { u"message"_s, message }, { u"status"_s, status } });
    }

    void send(const QJsonObject &frame)
    {
        QJsonDocument document(frame);
        if (m_arrays) {
            const QString topic = frame.value(u"topic"_s).toString();
            QJsonValue joinRef = m_inboundJoinRef;
            if (frame.value(u"event"_s).toString() == u"phx_close")
                joinRef = frame.value(u"ref"_s);
            else if (m_channels.contains(topic))
                joinRef = m_channels.value(topic).joinRef;
            document = QJsonDocument(QJsonArray {
                joinRef, frame.value(u"ref"_s), topic, frame.value(u"event"_s), frame.value(u"payload"_s) });
        }
        m_socket->sendTextMessage(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
    }

    FakeRealtime &m_service;
    QWebSocket *m_socket;
    int m_number;
    /// Framing 2.0.0: arrays in both directions.
    bool m_arrays;
    /// The join ref of the frame being answered (null when it had none), for replies outside a channel.
    QJsonValue m_inboundJoinRef = QJsonValue::Null;
    QHash<QString, Channel> m_channels;
    QTimer m_idle;
};

FakeRealtime::FakeRealtime(TableLookup tables, Authenticate authenticate, FakeTable::Clock clock, QObject *parent)
    : QObject(parent)
    , m_tables(std::move(tables))
    , m_authenticate(std::move(authenticate))
    , m_clock(std::move(clock))
    , m_server(new QWebSocketServer(u"fake-realtime"_s, QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QWebSocketServer::newConnection, this, [this] {
        m_connections.removeAll(nullptr);
        while (QWebSocket *socket = m_server->nextPendingConnection())
            m_connections.append(new Connection(*this, socket, ++m_accepted));
    });
}

FakeRealtime::~FakeRealtime() = default;

void FakeRealtime::accept(QTcpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // each change goes out at once
    m_server->handleConnection(socket);
}

void FakeRealtime::publish(const TableSchema &table, const std::vector<FakeTable::RowChange> &changes)
{
    // The service reads committed changes from the database's log, after the write has answered.
    QMetaObject::invokeMethod(
        this, [this, name = table.name, changes] { deliver(name, changes); }, Qt::QueuedConnection);
}

void FakeRealtime::deliver(const QString &tableName, const std::vector<FakeTable::RowChange> &changes)
{
    const FakeTable *table = m_tables(tableName);
    const QString commitTimestamp = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock().time_since_epoch()).count(), Qt::UTC)
                                        .toString(Qt::ISODateWithMs);
    for (const FakeTable::RowChange &change : changes) {
        for (const QPointer<Connection> &connection : std::as_const(m_connections)) {
            if (connection)
                connection->deliver(*table, change, commitTimestamp);
        }
    }
}

void FakeRealtime::dropConnections()
{
    for (const QPointer<Connection> &connection : std::as_const(m_connections)) {
        if (connection)
            connection->drop();
    }
}

void FakeRealtime::confirmTokens()
{
    for (const QPointer<Connection> &connection : std::as_const(m_connections)) {
        if (connection)
            connection->confirmTokens();
    }
}

QList<FakeRealtime::ReceivedFrame> FakeRealtime::received(const QString &event) const
{
    QList<ReceivedFrame> frames;
    for (const ReceivedFrame &received : m_received) {
        if (received.frame.value(u"event"_s).toString() == event)
            frames.append(received);
    }
    return frames;
}

int FakeRealtime::openConnections() const
{
    return static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(),
        [](const QPointer<Connection> &connection) { return connection && connection->isOpen(); }));
}

qint64 FakeRealtime::bindingId(const QJsonObject &binding)
{
    const QByteArray key = QJsonDocument(binding).toJson(QJsonDocument::Compact);
    auto it = m_bindingIds.find(key);
    if (it == m_bindingIds.end())
        it = m_bindingIds.insert(key, 31'000'000 + 7 * m_bindingIds.size());
    return *it;
}

} // namespace lumack::test
