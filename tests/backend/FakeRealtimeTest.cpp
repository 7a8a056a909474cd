// The fake project's realtime service, spoken to with a raw socket: what a client other than ours
// may send, and how strictly it is answered.
#include "FakeSupabase.h"
#include "SpinUntil.h"
#include "TaskRunner.h"
#include "TickBuilder.h"
#include "backend/supabase/SupabaseClient.h"
#include "signals/ClientIds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace lumack::test {
namespace {

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

const QUuid kAlice = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QUuid kBob = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000B2");
const QString kAliceToken = u"alice-token"_s;
const QString kBobToken = u"bob-token"_s;

std::string str(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

/// A bare WebSocket client that keeps every frame the service sends.
class RawClient final : public QObject
{
public:
    explicit RawClient(const QUrl &url)
    {
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
            texts.append(text);
        });
        socket.open(url);
    }

    bool waitConnected()
    {
        return spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QString &text) { socket.sendTextMessage(text); }
    /// The next frame not yet taken; an empty object when none comes.
    QJsonObject next()
    {
        if (!spinUntil([&] { return taken < frames.size(); }, 2s))
            return {};
        return frames.at(taken++);
    }

    /// The next frame not yet taken, as the text sent; empty when none comes.
    QString nextText()
    {
        if (!spinUntil([&] { return taken < texts.size(); }, 2s))
            return {};
        return texts.at(taken++);
    }

    QWebSocket socket;
    QList<QJsonObject> frames;
    QStringList texts;
    qsizetype taken = 0;
};

class FakeRealtimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.setClock([this] { return now; });
        fake.addUser(kAlice, kAliceToken);
        fake.addUser(kBob, kBobToken);
    }

    QUrl socketUrl(const QString &query) const
    {
        return QUrl(u"ws://127.0.0.1:%1/realtime/v1/websocket?%2"_s.arg(fake.port()).arg(query));
    }

    std::unique_ptr<RawClient> connected(const QString &version = u"1.0.0"_s)
    {
        auto client = std::make_unique<RawClient>(socketUrl(u"apikey="_s + fake.anonKey() + u"&vsn="_s + version));
        EXPECT_TRUE(client->waitConnected());
        return client;
    }

    /// A join frame for `topic` with `bindings` (a JSON array text) and `token`.
    static QString joinFrame(const QString &topic, const QString &ref, const QString &bindings, const QString &token)
    {
        return uR"({"topic":"%1","event":"phx_join","ref":"%2","join_ref":"%2","payload":{"config":{
            "postgres_changes":%3},"access_token":"%4"}})"_s.arg(topic, ref, bindings, token);
    }

    void write(const QUuid &user, const QString &token, const QString &sourceId)
    {
        auto client = std::make_unique<backend::SupabaseClient>(fake.url(), fake.anonKey(), network);
        client->setSession({ user, token, {}, std::nullopt, {} });
        runTask(client->upsert({ u"affector_source_state"_s,
            QJsonArray { QJsonObject { { u"user_id"_s, signals::uuidText(user) }, { u"source_id"_s, sourceId } } },
            u"user_id,source_id"_s, false }));
    }

    signals::Instant now = at("2025-03-01T09:00:00Z");
    FakeSupabase fake;
    QNetworkAccessManager network;
};

TEST_F(FakeRealtimeTest, TheUpgradeIsRefusedAsTheGatewayAndTheSocketRefuseIt)
{
    struct Case
    {
        const char *label;
        QString query;
        QByteArray statusLine;
        QByteArray body; ///< contained in the answer's body
    };
    const Case cases[] = {
        { "no apikey", u"vsn=1.0.0"_s, "HTTP/1.1 401", "No API key found in request" },
        { "a wrong apikey", u"apikey=nope&vsn=1.0.0"_s, "HTTP/1.1 401", "Invalid API key" },
        { "a framing not served", u"apikey=fake-anon-key&vsn=3.0.0"_s, "HTTP/1.1 403", "" },
        { "array framing", u"apikey=fake-anon-key&vsn=2.0.0"_s, "HTTP/1.1 101", "" },
        { "object framing", u"apikey=fake-anon-key&vsn=1.0.0"_s, "HTTP/1.1 101", "" },
        { "no version is 1.0.0", u"apikey=fake-anon-key"_s, "HTTP/1.1 101", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QTcpSocket socket;
        socket.connectToHost(u"127.0.0.1"_s, fake.port());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write("GET /realtime/v1/websocket?" + c.query.toLatin1()
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n");
        QByteArray answer;
        ASSERT_TRUE(spinUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") && answer.contains(c.body);
        })) << answer.toStdString();
        EXPECT_TRUE(answer.startsWith(c.statusLine)) << answer.toStdString();
    }
}

TEST_F(FakeRealtimeTest, FramesAreAnsweredAsTheServiceAnswersThem)
{
    auto client = connected();
    const QString binding = uR"([{"event":"UPDATE","schema":"public","table":"affector_source_state"}])"_s;
    fake.setTokenExpiry(u"old-token"_s, now - 1s);
    fake.addUser(kAlice, u"old-token"_s);
    struct Step
    {
        const char *label;
        QString sent;
        QList<QJsonObject> answers; ///< compared without `payload.response.postgres_changes[].id`
    };
    const Step steps[] = {
        { "heartbeat", uR"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})"_s,
            { json(
                uR"({"topic":"phoenix","event":"phx_reply","ref":"1","payload":{"status":"ok","response":{}}})"_s) } },
        { "leave of a topic never joined", uR"({"topic":"realtime:x","event":"phx_leave","payload":{},"ref":"2"})"_s,
            { json(uR"({"topic":"realtime:x","event":"phx_reply","ref":"2",
                "payload":{"status":"error","response":{"reason":"unmatched topic"}}})"_s) } },
        { "join with an expired token", joinFrame(u"realtime:x"_s, u"3"_s, binding, u"old-token"_s),
            { json(uR"({"topic":"realtime:x","event":"phx_reply","ref":"3",
                "payload":{"status":"error","response":{"reason":"InvalidJWTToken: Token has expired"}}})"_s) } },
        { "join", joinFrame(u"realtime:x"_s, u"4"_s, binding, kAliceToken),
            { json(uR"({"topic":"realtime:x","event":"phx_reply","ref":"4","payload":{"status":"ok","response":{
                "postgres_changes":[{"event":"UPDATE","schema":"public","table":"affector_source_state"}]}}})"_s),
                json(uR"({"topic":"realtime:x","event":"system","ref":null,"payload":{"channel":"x",
                "extension":"postgres_changes","message":"Subscribed to PostgreSQL","status":"ok"}})"_s) } },
        { "join of an unknown table is answered, then fails",
            joinFrame(
                u"realtime:y"_s, u"5"_s, uR"([{"event":"INSERT","schema":"public","table":"nope"}])"_s, kAliceToken),
            { json(uR"({"topic":"realtime:y","event":"phx_reply","ref":"5","payload":{"status":"ok","response":{
                "postgres_changes":[{"event":"INSERT","schema":"public","table":"nope"}]}}})"_s),
                QJsonObject { { u"topic"_s, u"realtime:y"_s }, { u"event"_s, u"system"_s },
                    { u"ref"_s, QJsonValue::Null },
                    { u"payload"_s,
                        QJsonObject { { u"channel"_s, u"y"_s }, { u"extension"_s, u"postgres_changes"_s },
                            { u"status"_s, u"error"_s },
                            { u"message"_s,
                                u"Unable to subscribe to changes with given parameters. Please check Realtime is "
                                u"enabled for the given connect parameters: [event: INSERT, schema: public, "
                                u"table: nope, filters: []]"_s } } } } } },
        { "leave", uR"({"topic":"realtime:x","event":"phx_leave","payload":{},"ref":"6","join_ref":"4"})"_s,
            { json(
                  uR"({"topic":"realtime:x","event":"phx_reply","ref":"6","payload":{"status":"ok","response":{}}})"_s),
                json(uR"({"topic":"realtime:x","event":"phx_close","ref":"4","payload":{}})"_s) } },
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.label);
        client->send(s.sent);
        for (const QJsonObject &expected : s.answers) {
            QJsonObject answer = client->next();
            QJsonObject payload = answer.value(u"payload"_s).toObject();
            QJsonObject response = payload.value(u"response"_s).toObject();
            QJsonArray bindings = response.value(u"postgres_changes"_s).toArray();
            for (qsizetype i = 0; i < bindings.size(); ++i) {
                QJsonObject echoed = bindings[i].toObject();
                EXPECT_TRUE(echoed.take(u"id"_s).isDouble()) << str(answer);
                bindings[i] = echoed;
            }
            if (!bindings.isEmpty()) {
                response.insert(u"postgres_changes"_s, bindings);
                payload.insert(u"response"_s, response);
                answer.insert(u"payload"_s, payload);
            }
            EXPECT_EQ(answer, expected) << str(answer);
        }
    }
    client->send(uR"({"topic":"phoenix","event":"heartbeat","payload":{}})"_s);
    EXPECT_TRUE(spinUntil([&] { return client->socket.state() == QAbstractSocket::UnconnectedState; }))
        << "a frame without a ref ends the connection";
}

// The official client's default framing: the same conversation in arrays, each carrying the join
// ref of its channel, and a frame of the other framing ends the connection.
TEST_F(FakeRealtimeTest, TheArrayFramingCarriesTheSameConversationWithJoinRefs)
{
    auto client = connected(u"2.0.0"_s);
    struct Step
    {
        const char *label;
        QString sent; ///< empty: a row of Alice's is written instead
        QStringList answers; ///< compared as JSON values
    };
    const QString join = uR"(["7","7","realtime:x","phx_join",{"config":{"postgres_changes":[
        {"event":"INSERT","schema":"public","table":"affector_source_state"}]},"access_token":"%1"}])"_s.arg(
        kAliceToken);
    const Step steps[] = {
        { "heartbeat", uR"([null,"1","phoenix","heartbeat",{}])"_s,
            { uR"([null,"1","phoenix","phx_reply",{"status":"ok","response":{}}])"_s } },
        { "a topic never joined", uR"(["3","2","realtime:y","phx_leave",{}])"_s,
            { uR"(["3","2","realtime:y","phx_reply",{"status":"error","response":{"reason":"unmatched topic"}}])"_s } },
        { "join", join,
            { uR"(["7","7","realtime:x","phx_reply",{"status":"ok","response":{"postgres_changes":[
                {"event":"INSERT","schema":"public","table":"affector_source_state","id":0}]}}])"_s,
                uR"(["7",null,"realtime:x","system",{"channel":"x","extension":"postgres_changes",
                "message":"Subscribed to PostgreSQL","status":"ok"}])"_s } },
        { "a change", {}, { u"postgres_changes"_s } },
        { "leave", uR"(["7","8","realtime:x","phx_leave",{}])"_s,
            { uR"(["7","8","realtime:x","phx_reply",{"status":"ok","response":{}}])"_s,
                uR"(["7","7","realtime:x","phx_close",{}])"_s } },
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.label);
        if (s.sent.isEmpty())
            write(kAlice, kAliceToken, u"mac.focus"_s);
        else
            client->send(s.sent);
        for (const QString &expected : s.answers) {
            QJsonArray answer = QJsonDocument::fromJson(client->nextText().toUtf8()).array();
            ASSERT_EQ(answer.size(), 5) << expected.toStdString();
            if (expected == u"postgres_changes") {
                EXPECT_EQ(answer.at(0), QJsonValue(u"7"_s));
                EXPECT_EQ(answer.at(1), QJsonValue(QJsonValue::Null));
                EXPECT_EQ(answer.at(3), QJsonValue(u"postgres_changes"_s));
                EXPECT_EQ(answer.at(4)
                              .toObject()
                              .value(u"data"_s)
                              .toObject()
                              .value(u"record"_s)
                              .toObject()
                              .value(u"source_id"_s),
                    QJsonValue(u"mac.focus"_s));
                continue;
            }
            // The binding ids are the service's to choose.
            QJsonObject payload = answer.at(4).toObject();
            QJsonObject response = payload.value(u"response"_s).toObject();
            QJsonArray bindings = response.value(u"postgres_changes"_s).toArray();
            for (qsizetype i = 0; i < bindings.size(); ++i) {
                QJsonObject echoed = bindings[i].toObject();
                EXPECT_TRUE(echoed.value(u"id"_s).isDouble());
                echoed.insert(u"id"_s, 0);
                bindings[i] = echoed;
            }
            if (!bindings.isEmpty()) {
                response.insert(u"postgres_changes"_s, bindings);
                payload.insert(u"response"_s, response);
                answer[4] = payload;
            }
            EXPECT_EQ(answer, QJsonDocument::fromJson(expected.toUtf8()).array());
        }
    }
    EXPECT_EQ(fake.realtime().received().last().frame.value(u"event"_s), QJsonValue(u"phx_leave"_s))
        << "frames are kept in the object form";
    client->send(uR"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"9"})"_s);
    EXPECT_TRUE(spinUntil([&] { return client->socket.state() == QAbstractSocket::UnconnectedState; }))
        << "an object frame on an array connection ends it";
}

TEST_F(FakeRealtimeTest, ChangesReachTheBindingsTheyMatchAndOnlyTheRowsOwner)
{
    auto client = connected();
    client->send(
        joinFrame(u"realtime:a"_s, u"1"_s, uR"([{"event":"*","schema":"public","table":"affector_source_state"},
             {"event":"INSERT","schema":"public","table":"affector_source_state","filter":"source_id=eq.mac.idle"},
             {"event":"UPDATE","schema":"public","table":"affector_source_state"}])"_s,
            kAliceToken));
    const QJsonArray echoed = client->next()[u"payload"_s][u"response"_s][u"postgres_changes"_s].toArray();
    ASSERT_EQ(echoed.size(), 3);
    const qint64 any = echoed[0][u"id"_s].toInteger();
    const qint64 idleInserts = echoed[1][u"id"_s].toInteger();
    const qint64 updates = echoed[2][u"id"_s].toInteger();
    ASSERT_EQ(client->next()[u"payload"_s][u"status"_s], QJsonValue(u"ok"_s));

    struct Write
    {
        const char *label;
        const QUuid &user;
        const QString &token;
        QString sourceId;
        QList<qint64> ids; ///< empty: not delivered
    };
    const Write writes[] = {
        { "Alice inserts mac.idle", kAlice, kAliceToken, u"mac.idle"_s, { any, idleInserts } },
        { "Bob inserts mac.idle", kBob, kBobToken, u"mac.idle"_s, {} },
        { "Alice inserts another source", kAlice, kAliceToken, u"mac.window_focus"_s, { any } },
        { "Alice updates mac.idle", kAlice, kAliceToken, u"mac.idle"_s, { any, updates } },
    };
    for (const Write &w : writes)
        write(w.user, w.token, w.sourceId);
    for (const Write &w : writes) {
        SCOPED_TRACE(w.label);
        if (w.ids.isEmpty())
            continue;
        const QJsonObject change = client->next();
        EXPECT_EQ(change[u"event"_s], QJsonValue(u"postgres_changes"_s));
        EXPECT_EQ(change[u"ref"_s], QJsonValue(QJsonValue::Null));
        QList<qint64> ids;
        for (const QJsonValue &id : change[u"payload"_s][u"ids"_s].toArray())
            ids.append(id.toInteger());
        EXPECT_EQ(ids, w.ids) << str(change);
        const QJsonObject data = change[u"payload"_s][u"data"_s].toObject();
        EXPECT_EQ(data[u"record"_s][u"source_id"_s], QJsonValue(w.sourceId)) << str(change);
        EXPECT_EQ(data[u"record"_s][u"user_id"_s].toString(), kAlice.toString(QUuid::WithoutBraces));
        EXPECT_EQ(data.contains(u"old_record"_s), data[u"type"_s] == QJsonValue(u"UPDATE"_s)) << str(change);
    }
    EXPECT_FALSE(spinUntil([&] { return client->frames.size() > client->taken; }, 100ms)) << "Bob's row reached Alice";

    client->send(joinFrame(u"realtime:b"_s, u"2"_s,
        uR"([{"event":"*","schema":"public","table":"affector_source_state"}])"_s, kAliceToken));
    EXPECT_EQ(client->next()[u"payload"_s][u"response"_s][u"postgres_changes"_s][0][u"id"_s].toInteger(), any)
        << "equal bindings have equal ids";
}

} // namespace
} // namespace lumack::test
