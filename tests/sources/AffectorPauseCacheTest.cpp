#include "sources/AffectorPauseCache.h"
#include "backend/BackendError.h"
#include "signals/ClientIds.h"
#include "signals/Logging.h"
#include "sources/AffectorHeartbeats.h"
#include "support/AwaitTask.h"
#include "support/FakeBackendClient.h"
#include "support/SignedInSupabase.h"
#include "support/SpinUntil.h"
#include "support/TempLocalBackend.h"

#include <QCoreApplication>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace lumack::sources {
namespace {

using backend::BackendError;
using backend::RowFilter;

const QUuid kAlice = *signals::uuidFromText(u"6F1B1C1E-0000-4000-8000-00000000000A");
const QUuid kBob = *signals::uuidFromText(u"6F1B1C1E-0000-4000-8000-00000000000B");
const QUuid kCarol = *signals::uuidFromText(u"6F1B1C1E-0000-4000-8000-00000000000C");

QSet<QString> setOf(std::initializer_list<const char16_t *> ids)
{
    QSet<QString> set;
    for (const char16_t *id : ids)
        set.insert(QStringView(id).toString());
    return set;
}

/// Lets the changes the channels queued for the main thread run.
void deliverQueuedChanges()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

/// Forwards to a real backend but suspends every select for `selectDelay` (so that calls overlap),
/// and hands out fake channels it keeps for inspection. With `oneChannelAddress`, it keeps no
/// channel and builds each one where the last one was released, as an allocator may.
class SlowSelectBackend final : public backend::BackendClient
{
public:
    explicit SlowSelectBackend(backend::BackendClient &inner)
        : m_inner(inner)
    { }
    QCoro::Task<QJsonArray> select(backend::SelectQuery query) override
    {
        co_await QCoro::sleepFor(selectDelay);
        co_return co_await m_inner.select(std::move(query));
    }
    QCoro::Task<void> upsert(backend::UpsertRequest request) override { return m_inner.upsert(std::move(request)); }
    QCoro::Task<void> update(backend::UpdateRequest request) override { return m_inner.update(std::move(request)); }
    QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonObject body) override
    {
        return m_inner.invokeFunction(std::move(name), std::move(body));
    }
    QCoro::Task<backend::AuthSession> currentSession() override { return m_inner.currentSession(); }
    QCoro::Task<QUrl> oauthSignInUrl(QString provider, QUrl redirectTo) override
    {
        return m_inner.oauthSignInUrl(std::move(provider), std::move(redirectTo));
    }
    QCoro::Task<backend::AuthSession> sessionFromCallback(QUrl callback) override
    {
        return m_inner.sessionFromCallback(std::move(callback));
    }
    QCoro::Task<backend::AuthSession> signInWithIdToken(QString provider, QString idToken, QString nonce) override
    {
        return m_inner.signInWithIdToken(std::move(provider), std::move(idToken), std::move(nonce));
    }
    QCoro::Task<backend::OneTimeTokenOutcome> verifyOneTimeToken(QString email, QString token) override
    {
        return m_inner.verifyOneTimeToken(std::move(email), std::move(token));
    }
    QCoro::Task<void> signOut() override { return m_inner.signOut(); }
    std::shared_ptr<backend::RealtimeChannel> channel(QString name) override
    {
        if (oneChannelAddress) {
            if (slot)
                throw std::logic_error("the previous channel is still held");
            slot.emplace(std::move(name));
            return std::shared_ptr<backend::RealtimeChannel>(
                &*slot, [this](backend::RealtimeChannel *) { slot.reset(); });
        }
        channels << std::make_shared<test::FakeRealtimeChannel>(std::move(name));
        return channels.last();
    }

    std::chrono::milliseconds selectDelay { 5 };
    bool oneChannelAddress = false;
    QList<std::shared_ptr<test::FakeRealtimeChannel>> channels;
    std::optional<test::FakeRealtimeChannel> slot; ///< the one channel while `oneChannelAddress`

private:
    backend::BackendClient &m_inner;
};

class AffectorPauseCacheTest : public ::testing::Test
{
protected:
    /// Gives `user` a row for `sourceId` with the pause state `paused`, as another client would.
    void setPaused(const QUuid &user, const QString &sourceId, bool paused)
    {
        test::awaitTask(m_local.backend.upsert({ u"affector_source_state"_qs,
            QJsonArray { QJsonObject { { u"user_id"_qs, signals::uuidText(user) }, { u"source_id"_qs, sourceId },
                { u"is_paused"_qs, paused }, { u"schema_version"_qs, 1 } } },
            u"user_id,source_id"_qs, false }));
    }

    void hydrate(AffectorPauseCache &cache, std::optional<QUuid> user) { test::awaitTask(cache.hydrate(user)); }

    test::TempLocalBackend m_local;
    test::FakeBackendClient m_client { m_local.backend };
};

TEST_F(AffectorPauseCacheTest, ObservesOneUserAtATimeAndNobodyAfterSignOut)
{
    setPaused(kAlice, u"mac.idle"_qs, true);
    setPaused(kAlice, u"mac.window_focus"_qs, false);
    setPaused(kBob, u"mac.window_focus"_qs, true);
    m_client.fakeChannels = true;
    AffectorPauseCache cache(m_client);
    EXPECT_TRUE(cache.pausedSourceIds().isEmpty());
    EXPECT_FALSE(cache.observationStartedFor());

    hydrate(cache, kAlice);
    EXPECT_EQ(cache.pausedSourceIds(), setOf({ u"mac.idle" }));
    EXPECT_TRUE(cache.isPaused(u"mac.idle"_qs));
    EXPECT_FALSE(cache.isPaused(u"mac.window_focus"_qs));
    EXPECT_EQ(cache.observationStartedFor(), kAlice);
    const auto aliceChannel = m_client.lastChannel;
    ASSERT_TRUE(aliceChannel);
    EXPECT_EQ(aliceChannel->name(), u"affector_source_state:6F1B1C1E-0000-4000-8000-00000000000A");
    EXPECT_EQ(aliceChannel->subscribeCalls, 1);

    hydrate(cache, kAlice);
    EXPECT_EQ(m_client.selects.size(), 1) << "the same user again fetches nothing";
    EXPECT_EQ(m_client.lastChannel, aliceChannel) << "and opens no second channel";

    hydrate(cache, kBob);
    EXPECT_EQ(aliceChannel->unsubscribeCalls, 1) << "a change of user closes the old channel";
    EXPECT_EQ(cache.pausedSourceIds(), setOf({ u"mac.window_focus" })) << "the set is replaced, not merged";
    EXPECT_EQ(cache.observationStartedFor(), kBob);

    const auto bobChannel = m_client.lastChannel;
    hydrate(cache, std::nullopt);
    EXPECT_EQ(bobChannel->unsubscribeCalls, 1);
    EXPECT_TRUE(cache.pausedSourceIds().isEmpty());
    EXPECT_FALSE(cache.observationStartedFor());
    EXPECT_EQ(m_client.selects.size(), 2);
}

TEST_F(AffectorPauseCacheTest, FollowsPauseChangesMadeByAnotherClient)
{
    setPaused(kAlice, u"mac.idle"_qs, true);
    AffectorPauseCache cache(m_local.backend);
    hydrate(cache, kAlice);
    ASSERT_EQ(cache.pausedSourceIds(), setOf({ u"mac.idle" }));

    struct Step
    {
        const char *label;
        const QUuid &user;
        const char16_t *sourceId;
        bool paused;
        QSet<QString> expected;
    };
    const Step steps[] = {
        { "focus paused", kAlice, u"mac.window_focus", true, setOf({ u"mac.idle", u"mac.window_focus" }) },
        { "focus resumed", kAlice, u"mac.window_focus", false, setOf({ u"mac.idle" }) },
        { "an unpaused source not in the set", kAlice, u"mac.other", false, setOf({ u"mac.idle" }) },
        { "another user's source", kBob, u"mac.window_focus", true, setOf({ u"mac.idle" }) },
        { "idle resumed", kAlice, u"mac.idle", false, setOf({}) },
    };
    for (const Step &s : steps) {
        setPaused(s.user, QStringView(s.sourceId).toString(), s.paused);
        deliverQueuedChanges();
        EXPECT_EQ(cache.pausedSourceIds(), s.expected) << s.label;
    }
}

TEST_F(AffectorPauseCacheTest, AFailedFetchIsLoggedAndStillOpensTheChannel)
{
    setPaused(kAlice, u"mac.idle"_qs, true);
    m_client.fakeChannels = true;
    AffectorPauseCache cache(m_client);
    hydrate(cache, kAlice);
    ASSERT_FALSE(cache.pausedSourceIds().isEmpty());

    QStringList lines;
    const auto previous = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    m_client.failure = BackendError(BackendError::Kind::Network, u"the network is down"_qs);
    hydrate(cache, kBob);
    logging::setSink(previous);

    EXPECT_EQ(lines, QStringList { u"[AffectorPauseCache] hydrate failed: the network is down"_qs });
    EXPECT_TRUE(cache.pausedSourceIds().isEmpty());
    EXPECT_EQ(cache.observationStartedFor(), kBob);
    ASSERT_TRUE(m_client.lastChannel);
    EXPECT_EQ(m_client.lastChannel->name(), u"affector_source_state:6F1B1C1E-0000-4000-8000-00000000000B");
    EXPECT_EQ(m_client.lastChannel->subscribeCalls, 1);

    m_client.lastChannel->push({ backend::RealtimeChange::Type::Update, u"public"_qs, u"affector_source_state"_qs,
        QJsonObject { { u"id"_qs, signals::uuidText(QUuid::createUuid()) }, { u"user_id"_qs, signals::uuidText(kBob) },
            { u"source_id"_qs, u"mac.idle"_qs }, { u"is_paused"_qs, true } },
        {} });
    deliverQueuedChanges();
    EXPECT_EQ(cache.pausedSourceIds(), setOf({ u"mac.idle" })) << "changes still arrive after a failed fetch";
}

TEST_F(AffectorPauseCacheTest, OverlappingCallsLeaveOneChannelOnTheLastRequestedUser)
{
    setPaused(kAlice, u"mac.idle"_qs, true);
    setPaused(kBob, u"mac.window_focus"_qs, true);
    setPaused(kCarol, u"mac.window_focus"_qs, true);
    setPaused(kCarol, u"mac.idle"_qs, true);

    struct Case
    {
        const char *label;
        QList<std::optional<QUuid>> requests;
        std::optional<QUuid> last;
        QSet<QString> expected;
    };
    const Case cases[] = {
        { "two users", { kAlice, kBob }, kBob, setOf({ u"mac.window_focus" }) },
        { "three users", { kAlice, kBob, kCarol }, kCarol, setOf({ u"mac.idle", u"mac.window_focus" }) },
        { "user then sign-out", { kAlice, std::nullopt }, std::nullopt, setOf({}) },
        { "away and back", { kAlice, kBob, kAlice }, kAlice, setOf({ u"mac.idle" }) },
    };
    for (const Case &c : cases) {
        SlowSelectBackend backend(m_local.backend);
        AffectorPauseCache cache(backend);
        std::vector<QCoro::Task<void>> running;
        for (const std::optional<QUuid> &user : c.requests)
            running.push_back(cache.hydrate(user));
        for (QCoro::Task<void> &task : running)
            test::awaitTask(std::move(task));

        qsizetype open = 0;
        for (const auto &channel : backend.channels) {
            EXPECT_EQ(channel->subscribeCalls, 1) << c.label;
            open += channel->unsubscribeCalls == 0 ? 1 : 0;
        }
        EXPECT_EQ(open, c.last ? 1 : 0) << c.label;
        if (c.last) {
            ASSERT_FALSE(backend.channels.isEmpty()) << c.label;
            EXPECT_EQ(backend.channels.last()->unsubscribeCalls, 0) << c.label;
            EXPECT_EQ(backend.channels.last()->name(), u"affector_source_state:"_qs + signals::uuidText(*c.last))
                << c.label;
        }
        EXPECT_EQ(cache.observationStartedFor(), c.last) << c.label;
        EXPECT_EQ(cache.pausedSourceIds(), c.expected) << c.label;
    }
}

TEST_F(AffectorPauseCacheTest, ASlowReadForTheLastUserNeverFillsTheNextUsersSet)
{
    setPaused(kAlice, u"mac.idle"_qs, true);
    setPaused(kBob, u"mac.window_focus"_qs, true);
    SlowSelectBackend backend(m_local.backend);
    backend.oneChannelAddress = true;
    AffectorPauseCache cache(backend);
    hydrate(cache, kAlice);
    ASSERT_TRUE(backend.slot);
    const backend::RealtimeChannel *aliceChannel = &*backend.slot;

    // Alice's channel rejoins and her set is read again, slowly; meanwhile she signs out and Bob in.
    backend.selectDelay = std::chrono::milliseconds(300);
    Q_EMIT backend.slot->resubscribed();
    deliverQueuedChanges();
    backend.selectDelay = std::chrono::milliseconds(0);
    hydrate(cache, std::nullopt);
    hydrate(cache, kBob);
    ASSERT_EQ(&*backend.slot, aliceChannel) << "the fixture must give Bob's channel Alice's address";
    ASSERT_EQ(cache.pausedSourceIds(), setOf({ u"mac.window_focus" }));

    test::spinUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(cache.observationStartedFor(), kBob);
    EXPECT_EQ(cache.pausedSourceIds(), setOf({ u"mac.window_focus" })) << "Alice's late read landed in Bob's set";
}

TEST_F(AffectorPauseCacheTest, HeartbeatsWriteTheLastSignalTimeAndSwallowFailures)
{
    AffectorHeartbeats heartbeats(m_client);
    heartbeats.recordSignal(kAlice, u"mac.idle"_qs);
    m_client.failure = BackendError(BackendError::Kind::Network, u"the network is down"_qs);
    heartbeats.recordSignal(kAlice, u"mac.window_focus"_qs);
    deliverQueuedChanges();

    ASSERT_EQ(m_client.upserts.size(), 2);
    const QJsonArray rows = test::awaitTask(m_local.backend.select({ u"affector_source_state"_qs,
        { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kAlice) } }, std::nullopt }));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()[u"source_id"], u"mac.idle"_qs);
    EXPECT_FALSE(rows.first()[u"last_signal_at"].toString().isEmpty());
}

/// Another client of Alice's account on `supabase`, signed in with a token of its own, that
/// pauses and resumes her sources.
class AlicesOtherDevice
{
public:
    explicit AlicesOtherDevice(test::SignedInSupabase &supabase)
        : m_client(supabase.fake.url(), supabase.fake.anonKey(), supabase.network)
    {
        const QString token = u"token-of-the-other-device"_qs;
        supabase.fake.addUser(kAlice, token);
        m_client.setSession({ kAlice, token, {}, std::nullopt, {} });
    }
    void setPaused(const QString &sourceId, bool paused)
    {
        test::awaitTask(m_client.upsert({ u"affector_source_state"_qs,
            QJsonArray { QJsonObject { { u"user_id"_qs, signals::uuidText(kAlice) }, { u"source_id"_qs, sourceId },
                { u"is_paused"_qs, paused } } },
            u"user_id,source_id"_qs, false }));
    }

private:
    backend::SupabaseClient m_client;
};

TEST(AffectorPauseCacheOnSupabaseTest, FollowsPausesAndRereadsWhatALostConnectionMissed)
{
    test::SignedInSupabase supabase;
    backend::SupabaseClient &client = supabase.clientFor(kAlice);
    backend::RealtimeTimings timings;
    timings.reconnectDelays = { std::chrono::milliseconds(20) };
    client.setRealtimeTimings(timings);
    AlicesOtherDevice otherDevice(supabase);
    const auto setPaused = [&](const QString &sourceId, bool paused) { otherDevice.setPaused(sourceId, paused); };
    AffectorPauseCache cache(client);
    test::awaitTask(cache.hydrate(kAlice));

    setPaused(u"mac.window_focus"_qs, true);
    ASSERT_TRUE(test::spinUntil([&] { return cache.isPaused(u"mac.window_focus"_qs); }));

    supabase.fake.addFault(
        "GET", u"/realtime/v1/websocket"_qs, test::FakeSupabase::Fault { 503, {}, {}, {}, false }, -1);
    supabase.fake.realtime().dropConnections();
    setPaused(u"mac.idle"_qs, true); // no socket is up to hear of it
    supabase.fake.clearFaults();
    EXPECT_TRUE(test::spinUntil([&] { return cache.isPaused(u"mac.idle"_qs); })) << "read again after the rejoin";

    setPaused(u"mac.window_focus"_qs, false);
    EXPECT_TRUE(test::spinUntil([&] { return !cache.isPaused(u"mac.window_focus"_qs); })) << "and followed again";
    EXPECT_EQ(cache.pausedSourceIds(), setOf({ u"mac.idle" }));
}

TEST(AffectorPauseCacheOnSupabaseTest, AChannelTheServerEndsIsJoinedAgainAndTheSetReadAgain)
{
    test::SignedInSupabase supabase;
    backend::SupabaseClient &client = supabase.clientFor(kAlice);
    AlicesOtherDevice otherDevice(supabase); // its own token stays valid when the cache's expires
    const auto setPaused = [&](const QString &sourceId, bool paused) { otherDevice.setPaused(sourceId, paused); };
    AffectorPauseCache cache(client);
    cache.setRejoinDelays({ std::chrono::milliseconds(20) });
    test::awaitTask(cache.hydrate(kAlice));
    QStringList lines;
    const auto previous = logging::setSink([&](QtMsgType, const QString &line) {
        if (line.startsWith(u"[AffectorPauseCache]"))
            lines << line;
    });

    // The server finds the channel's token expired and ends the channel; joins are refused too.
    const QString token = test::SignedInSupabase::tokenOf(kAlice);
    supabase.fake.setTokenExpiry(token, supabase.now);
    supabase.fake.realtime().confirmTokens();
    setPaused(u"mac.idle"_qs, true); // nobody hears of it
    const auto refusedJoins = [&] { return supabase.fake.realtime().received(u"phx_join"_qs).size(); };
    const qsizetype joinsBefore = refusedJoins();
    EXPECT_TRUE(test::spinUntil([&] { return refusedJoins() >= joinsBefore + 3; })) << "not joined again";
    EXPECT_FALSE(cache.isPaused(u"mac.idle"_qs));

    supabase.fake.setTokenExpiry(token, signals::addSeconds(supabase.now, 3600));
    EXPECT_TRUE(test::spinUntil([&] { return cache.isPaused(u"mac.idle"_qs); })) << "read again once joined";
    setPaused(u"mac.window_focus"_qs, true);
    EXPECT_TRUE(test::spinUntil([&] { return cache.isPaused(u"mac.window_focus"_qs); })) << "and followed again";
    logging::setSink(previous);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith(
        u"[AffectorPauseCache] pause changes are not followed until the channel is joined again: "_qs))
        << lines.first().toStdString();
}

} // namespace
} // namespace lumack::sources
