// The realtime channels of SupabaseClient against the loopback fake project: how they join and
// share one socket, how they come back after a lost connection, how they follow token changes,
// and how refusals reach the caller.
#include "FakeSupabase.h"
#include "SpinUntil.h"
#include "TaskRunner.h"
#include "TickBuilder.h"
#include "backend/BackendError.h"
#include "backend/supabase/RealtimeSocket.h"
#include "backend/supabase/SupabaseClient.h"
#include "signals/ClientIds.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lumack::backend {
namespace {

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using test::at;
using test::FakeRealtime;
using test::FakeSupabase;
using test::HttpRequest;
using test::runTask;
using test::spinUntil;
using test::thrownBy;

const QUuid kAlice = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kAliceText = signals::uuidText(kAlice);
const QString kAliceToken = u"alice-token"_s;
const QString kTable = u"affector_source_state"_s;
const QString kTopic = u"realtime:affector_source_state:"_s + kAliceText;

std::string str(const QString &text)
{
    return text.toStdString();
}

std::string str(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

RealtimeTimings fastTimings()
{
    RealtimeTimings timings;
    timings.reconnectDelays = { 20ms, 40ms, 80ms };
    timings.joinTimeout = 500ms;
    return timings;
}

/// Everything one channel told its listeners.
class Heard final : public QObject
{
public:
    explicit Heard(RealtimeChannel &channel)
    {
        connect(&channel, &RealtimeChannel::changeReceived, this,
            [this](const RealtimeChange &change) { changes.append(change); });
        connect(&channel, &RealtimeChannel::resubscribed, this, [this] { ++resubscriptions; });
        connect(
            &channel, &RealtimeChannel::failed, this, [this](const BackendError &error) { failures.append(error); });
    }

    bool heard(const QString &sourceId) const
    {
        return std::any_of(changes.begin(), changes.end(),
            [&](const RealtimeChange &change) { return change.record.value(u"source_id"_s) == sourceId; });
    }

    QList<RealtimeChange> changes;
    int resubscriptions = 0;
    QList<BackendError> failures;
};

class RealtimeChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.setClock([this] { return now; });
        fake.addUser(kAlice, kAliceToken);
        writer = signedIn(kAliceToken);
    }

    std::unique_ptr<SupabaseClient> signedIn(const QString &token, RealtimeTimings timings = fastTimings())
    {
        auto client = std::make_unique<SupabaseClient>(fake.url(), fake.anonKey(), network);
        client->setRealtimeTimings(std::move(timings));
        client->setSession(AuthSession { kAlice, token, {}, std::nullopt, {} });
        return client;
    }

    /// The channel the source-state service opens: inserts and updates of Alice's rows of `table`.
    static std::shared_ptr<RealtimeChannel> sourcesChannel(
        SupabaseClient &client, const QString &name = kTable + u':' + kAliceText, const QString &table = kTable)
    {
        auto channel = client.channel(name);
        const RowFilter ofAlice { u"user_id"_s, RowFilter::Op::Eq, kAliceText };
        channel->listen(RealtimeChange::Type::Insert, u"public"_s, table, ofAlice);
        channel->listen(RealtimeChange::Type::Update, u"public"_s, table, ofAlice);
        return channel;
    }

    /// Another client of Alice's account writes her row of `sourceId`.
    void write(const QString &sourceId, bool paused = true)
    {
        runTask(writer->upsert({ kTable,
            QJsonArray { QJsonObject {
                { u"user_id"_s, kAliceText }, { u"source_id"_s, sourceId }, { u"is_paused"_s, paused } } },
            u"user_id,source_id"_s, false }));
    }

    /// Writes the row of `sourceId` and waits until `heard` has heard of it.
    bool arrives(const Heard &heard, const QString &sourceId)
    {
        write(sourceId);
        return spinUntil([&] { return heard.heard(sourceId); });
    }

    QList<QJsonObject> framesOn(const QString &event, const QString &topic = kTopic)
    {
        QList<QJsonObject> frames;
        for (const FakeRealtime::ReceivedFrame &received : fake.realtime().received(event)) {
            if (received.frame.value(u"topic"_s) == topic)
                frames.append(received.frame);
        }
        return frames;
    }

    FakeRealtime &realtime() { return fake.realtime(); }

    signals::Instant now = at("2025-03-01T09:00:00Z");
    FakeSupabase fake;
    QNetworkAccessManager network;
    std::unique_ptr<SupabaseClient> writer;
};

TEST_F(RealtimeChannelTest, ChannelsJoinWithBindingsAndTokenOnOneSocketThatLivesAsLongAsThey)
{
    auto client = signedIn(kAliceToken);
    auto first = sourcesChannel(*client);
    auto second = sourcesChannel(*client, u"second"_s);
    QCoreApplication::processEvents();
    EXPECT_EQ(realtime().connectionsAccepted(), 0) << "no socket before a channel subscribes";

    runTask(first->subscribe());
    runTask(second->subscribe());
    EXPECT_EQ(realtime().connectionsAccepted(), 1) << "the channels share one socket";
    const HttpRequest &upgrade = fake.requests().last();
    EXPECT_EQ(str(upgrade.path), "/realtime/v1/websocket");
    EXPECT_EQ(upgrade.rawQuery.toStdString(), "apikey=" + str(fake.anonKey()) + "&vsn=1.0.0");

    const QList<QJsonObject> joins = framesOn(u"phx_join"_s);
    ASSERT_EQ(joins.size(), 1);
    const QJsonObject join = joins.first();
    EXPECT_TRUE(join.value(u"ref"_s).isString());
    EXPECT_EQ(join.value(u"join_ref"_s), join.value(u"ref"_s));
    const QJsonObject expectedPayload = QJsonDocument::fromJson(QStringLiteral(R"({"access_token":"alice-token",
        "config":{"broadcast":{"ack":false,"self":false},"presence":{"key":""},"private":false,"postgres_changes":[
          {"event":"INSERT","schema":"public","table":"affector_source_state","filter":"user_id=eq.%1"},
          {"event":"UPDATE","schema":"public","table":"affector_source_state","filter":"user_id=eq.%1"}]}})")
                                                                    .arg(kAliceText)
                                                                    .toUtf8())
                                            .object();
    EXPECT_EQ(join.value(u"payload"_s).toObject(), expectedPayload) << str(join);
    const QList<QJsonObject> secondJoins = framesOn(u"phx_join"_s, u"realtime:second"_s);
    ASSERT_EQ(secondJoins.size(), 1);
    EXPECT_NE(secondJoins.first().value(u"ref"_s), join.value(u"ref"_s));

    runTask(first->unsubscribe());
    const QList<QJsonObject> leaves = framesOn(u"phx_leave"_s);
    ASSERT_EQ(leaves.size(), 1);
    EXPECT_EQ(leaves.first().value(u"join_ref"_s), join.value(u"ref"_s));
    EXPECT_EQ(realtime().openConnections(), 1) << "the other channel keeps the socket";
    Heard heard(*second);
    EXPECT_TRUE(arrives(heard, u"mac.idle"_s));

    second.reset(); // a joined channel let go of leaves too
    EXPECT_TRUE(spinUntil([&] { return realtime().openConnections() == 0; })) << "the last channel closes it";
    EXPECT_EQ(framesOn(u"phx_leave"_s, u"realtime:second"_s).size(), 1);

    runTask(first->subscribe());
    EXPECT_EQ(realtime().connectionsAccepted(), 2) << "a later channel opens a new one";
}

TEST_F(RealtimeChannelTest, ChangesWrittenOnceSubscribeReturnsArriveThoughTheDatabaseSubscribesLate)
{
    realtime().setSubscribeDelay(150ms);
    auto client = signedIn(kAliceToken);
    auto channel = sourcesChannel(*client);
    Heard heard(*channel);
    runTask(channel->subscribe());
    ASSERT_TRUE(arrives(heard, u"mac.idle"_s));
    ASSERT_EQ(heard.changes.size(), 1);
    const RealtimeChange &change = heard.changes.first();
    EXPECT_EQ(change.type, RealtimeChange::Type::Insert);
    EXPECT_EQ(str(change.schema), "public");
    EXPECT_EQ(str(change.table), str(kTable));
    EXPECT_EQ(change.record.value(u"is_paused"_s), QJsonValue(true));
}

TEST_F(RealtimeChannelTest, AJoinedChannelComesBackAfterALostConnection)
{
    struct Case
    {
        const char *label;
        std::chrono::milliseconds heartbeat;
        std::function<void(FakeRealtime &)> fault;
        std::function<void(FakeRealtime &)> repair;
    };
    const Case cases[] = {
        { "the socket dropped", 25s, [](FakeRealtime &service) { service.dropConnections(); }, [](FakeRealtime &) {} },
        { "heartbeats unanswered", 50ms, [](FakeRealtime &service) { service.setIgnoredEvents({ u"heartbeat"_s }); },
            [](FakeRealtime &service) { service.setIgnoredEvents({}); } },
        { "a change over the message limit", 25s,
            [this](FakeRealtime &) { write(QString(RealtimeSocket::kMaxMessageBytes + 1, u'x')); },
            [](FakeRealtime &) {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RealtimeTimings timings = fastTimings();
        timings.heartbeat = c.heartbeat;
        auto client = signedIn(kAliceToken, timings);
        auto channel = sourcesChannel(*client);
        Heard heard(*channel);
        runTask(channel->subscribe());
        const int connections = realtime().connectionsAccepted();
        const qsizetype joins = framesOn(u"phx_join"_s).size();

        c.fault(realtime());
        ASSERT_TRUE(spinUntil([&] { return realtime().connectionsAccepted() == connections + 1; }));
        c.repair(realtime());
        ASSERT_TRUE(spinUntil([&] { return heard.resubscriptions == 1; }));
        EXPECT_EQ(framesOn(u"phx_join"_s).size(), joins + 1) << "it joined again on the new socket";
        EXPECT_TRUE(arrives(heard, u"mac.window_focus"_s));
        EXPECT_TRUE(heard.failures.isEmpty());
        EXPECT_EQ(heard.resubscriptions, 1);
        runTask(channel->unsubscribe());
    }
}

TEST_F(RealtimeChannelTest, ReconnectionAttemptsBackOffThenRepeatTheLastWait)
{
    RealtimeTimings timings = fastTimings();
    timings.reconnectDelays = { 30ms, 60ms, 120ms };
    auto client = signedIn(kAliceToken, timings);
    auto channel = sourcesChannel(*client);
    Heard heard(*channel);
    runTask(channel->subscribe());

    fake.addFault("GET", u"/realtime/v1/websocket"_s, FakeSupabase::Fault { 503, "upstream down", {}, 0ms, false }, -1);
    fake.clearRequests();
    QElapsedTimer clock;
    clock.start();
    realtime().dropConnections();
    QList<qint64> attempts;
    ASSERT_TRUE(spinUntil([&] {
        while (attempts.size() < fake.requests().size())
            attempts.append(clock.elapsed());
        return attempts.size() >= 5;
    }));
    // Only lower bounds: a timer never fires early, but a loaded machine may make it late.
    const qint64 minimumWaits[] = { 30, 60, 120, 120, 120 };
    for (qsizetype i = 0; i < 5; ++i) {
        const qint64 waited = attempts[i] - (i == 0 ? 0 : attempts[i - 1]);
        EXPECT_GE(waited, minimumWaits[i] - 5) << "attempt " << i + 1;
    }

    fake.clearFaults();
    EXPECT_TRUE(spinUntil([&] { return heard.resubscriptions == 1; }));
    EXPECT_TRUE(arrives(heard, u"mac.idle"_s));
}

TEST_F(RealtimeChannelTest, ANewAccessTokenKeepsTheChannelPastTheOldTokensExpiry)
{
    struct Case
    {
        const char *label;
        bool refreshed;
    };
    const Case cases[] = { { "a new token is pushed before expiry", true }, { "the token is left to expire", false } };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString oldToken = u"expiring-%1"_s.arg(++n);
        const QString newToken = u"refreshed-%1"_s.arg(n);
        fake.addUser(kAlice, oldToken);
        fake.addUser(kAlice, newToken);
        fake.setTokenExpiry(oldToken, now + 60s);
        auto client = signedIn(oldToken);
        auto channel = sourcesChannel(*client);
        Heard heard(*channel);
        runTask(channel->subscribe());

        if (c.refreshed) {
            client->setSession(AuthSession { kAlice, newToken, {}, std::nullopt, {} });
            ASSERT_TRUE(spinUntil([&] {
                const QList<QJsonObject> pushes = framesOn(u"access_token"_s);
                return !pushes.isEmpty()
                    && pushes.last().value(u"payload"_s)[u"access_token"_s] == QJsonValue(newToken);
            }));
        }
        now += 120s;
        realtime().confirmTokens();
        if (c.refreshed) {
            EXPECT_TRUE(arrives(heard, u"mac.idle"_s));
            EXPECT_TRUE(heard.failures.isEmpty());
        } else {
            ASSERT_TRUE(spinUntil([&] { return !heard.failures.isEmpty(); }));
            EXPECT_EQ(heard.failures.first().kind(), BackendError::Kind::Realtime);
            EXPECT_TRUE(heard.failures.first().description().contains(u"Token has expired"_s))
                << str(heard.failures.first().description());
        }
        runTask(channel->unsubscribe());
    }
}

TEST_F(RealtimeChannelTest, RefusedJoinsReachTheCallerAndLetTheSocketGo)
{
    struct Case
    {
        const char *label;
        QString token;
        QString table;
        const char *reason; ///< in the error's description
    };
    fake.addUser(kAlice, u"expired-token"_s);
    fake.setTokenExpiry(u"expired-token"_s, now - 1s);
    const Case cases[] = {
        { "an expired access token", u"expired-token"_s, kTable, "Token has expired" },
        { "an access token the service does not know", u"forged-token"_s, kTable, "Invalid token" },
        { "a table the database does not have", kAliceToken, u"no_such_table"_s, "Unable to subscribe" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto client = signedIn(c.token);
        auto channel = sourcesChannel(*client, kTable + u':' + kAliceText, c.table);
        Heard heard(*channel);
        const std::optional<BackendError> error = thrownBy<BackendError>(channel->subscribe());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), BackendError::Kind::Realtime);
        EXPECT_TRUE(error->description().contains(QLatin1StringView(c.reason))) << str(error->description());
        EXPECT_TRUE(heard.failures.isEmpty()) << "told once, by subscribe";
        EXPECT_TRUE(spinUntil([&] { return realtime().openConnections() == 0; }));
    }
}

TEST_F(RealtimeChannelTest, AnUnansweredJoinTimesOutAndTheChannelKeepsTrying)
{
    realtime().setIgnoredEvents({ u"phx_join"_s });
    auto client = signedIn(kAliceToken);
    auto channel = sourcesChannel(*client);
    Heard heard(*channel);
    const std::optional<BackendError> error = thrownBy<BackendError>(channel->subscribe());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), BackendError::Kind::Network);

    realtime().setIgnoredEvents({});
    ASSERT_TRUE(spinUntil([&] { return heard.resubscriptions == 1; })) << "a later join is announced";
    EXPECT_TRUE(arrives(heard, u"mac.idle"_s));
}

} // namespace
} // namespace lumack::backend
