#include "backend/supabase/ServerClockHttpDate.h"
#include "FakeSupabase.h"
#include "TaskRunner.h"
#include "TickBuilder.h"
#include "backend/supabase/HttpDate.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <deque>

namespace lumack::backend {
namespace {

using signals::Instant;
using test::at;
using test::FakeSupabase;
using test::runTask;

constexpr auto kServerDate = "Sat, 01 Mar 2025 09:15:10 GMT";

TEST(HttpDateTest, ParsesOnlyTheFixedGmtForm)
{
    struct Case
    {
        const char *text;
        const char *expected; ///< null: rejected
    };
    const Case cases[] = {
        { "Sat, 01 Mar 2025 09:15:10 GMT", "2025-03-01T09:15:10Z" },
        { "Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z" },
        { "Thu, 29 Feb 2024 23:59:59 GMT", "2024-02-29T23:59:59Z" },
        { "Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00Z" },
        { "2025-03-01T09:15:10Z", nullptr },
        { "Saturday, 01-Mar-25 09:15:10 GMT", nullptr },
        { "Sat Mar  1 09:15:10 2025", nullptr },
        { "Fri, 01 Mar 2025 09:15:10 GMT", nullptr },
        { "Sat, 01 Mar 2025 09:15:10 UTC", nullptr },
        { "Sat, 01 Mar 2025 09:15:10 +0000", nullptr },
        { "sat, 01 mar 2025 09:15:10 GMT", nullptr },
        { "Sat, 1 Mar 2025 09:15:10 GMT", nullptr },
        { "Fri, 30 Feb 2024 09:15:10 GMT", nullptr },
        { "Sat, 01 Mar 2025 24:00:00 GMT", nullptr },
        { "Sat, 01 Mar 2025 09:60:00 GMT", nullptr },
        { "Sat, 01 Mar 2025 09:15:60 GMT", nullptr },
        { "Sat, 01 Mar 2025 09:15:10 GMT ", nullptr },
        { "Sat,  01 Mar 2025 09:15:10 GMT", nullptr },
        { "Sat, 01 Mar 2025 09:1x:10 GMT", nullptr },
        { "", nullptr },
    };
    for (const Case &c : cases) {
        const std::optional<Instant> parsed = parseHttpDate(QString::fromLatin1(c.text));
        if (!c.expected) {
            EXPECT_FALSE(parsed) << '"' << c.text << "\" should be rejected";
            continue;
        }
        ASSERT_TRUE(parsed) << '"' << c.text << "\" should parse";
        EXPECT_EQ(*parsed, at(c.expected)) << c.text;
        EXPECT_EQ(formatHttpDate(*parsed).toStdString(), c.text) << "formatting gives the text back";
    }
    EXPECT_EQ(formatHttpDate(at("2025-03-01T09:15:10.900Z")).toStdString(), kServerDate);
}

/// A wall clock that answers the queued instants in turn and counts its readings.
class ScriptedClock
{
public:
    void queue(std::initializer_list<const char *> instants)
    {
        for (const char *text : instants)
            m_instants.push_back(at(text));
    }
    signals::WallClock function()
    {
        return [this] {
            ++m_readings;
            if (m_instants.empty()) {
                ADD_FAILURE() << "the clock was read more often than scripted";
                return at("2000-01-01T00:00:00Z");
            }
            const Instant next = m_instants.front();
            m_instants.pop_front();
            return next;
        };
    }
    int readings() const { return m_readings; }

private:
    std::deque<Instant> m_instants;
    int m_readings = 0;
};

class ServerClockHttpDateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        fake.pinDate(QString::fromLatin1(kServerDate));
    }

    std::unique_ptr<ServerClockHttpDate> makeClock(
        std::chrono::milliseconds timeout = ServerClockHttpDate::kProbeTimeout)
    {
        return std::make_unique<ServerClockHttpDate>(
            fake.url(), fake.anonKey(), network, wallClock.function(), timeout);
    }

    FakeSupabase fake;
    QNetworkAccessManager network;
    ScriptedClock wallClock;
};

TEST_F(ServerClockHttpDateTest, OffsetIsTheServerDateMinusTheRoundTripMidpoint)
{
    const auto clock = makeClock();
    EXPECT_EQ(clock->offset(), 0.0);
    EXPECT_EQ(clock->serverTime(at("2025-03-01T09:00:00Z")), at("2025-03-01T09:00:00Z"));

    wallClock.queue({ "2025-03-01T09:15:00.000Z", "2025-03-01T09:15:01.000Z" });
    runTask(clock->sync());

    EXPECT_DOUBLE_EQ(clock->offset(), 9.5);
    EXPECT_EQ(clock->lastSync(), at("2025-03-01T09:15:01.000Z"));
    EXPECT_EQ(clock->serverTime(at("2025-03-01T10:00:00Z")), at("2025-03-01T10:00:09.500Z"));

    ASSERT_EQ(fake.requests().size(), 1);
    const test::HttpRequest &probe = fake.requests().first();
    EXPECT_EQ(probe.method.toStdString(), "HEAD");
    EXPECT_EQ(probe.path.toStdString(), "/rest/v1/");
    EXPECT_EQ(probe.header("apikey").toStdString(), fake.anonKey().toStdString());
    EXPECT_FALSE(probe.hasHeader("authorization"));
    EXPECT_TRUE(probe.body.isEmpty());
}

TEST_F(ServerClockHttpDateTest, AnyAnswerWithAParseableDateCountsAndEveryOtherOutcomeChangesNothing)
{
    struct Case
    {
        const char *label;
        FakeSupabase::Fault fault;
        const char *date; ///< the answer's Date header
        bool syncs;
    };
    const Case cases[] = {
        { "401 with a date", FakeSupabase::Fault { 401, R"({"message":"Invalid API key"})", {}, {}, false },
            "Sat, 01 Mar 2025 09:20:10 GMT", true },
        { "500 with a date", FakeSupabase::Fault { 500, "oops", {}, {}, false }, "Sat, 01 Mar 2025 09:20:10 GMT",
            true },
        { "ISO-8601 date", FakeSupabase::Fault {}, "2025-03-01T09:20:10Z", false },
        { "obsolete HTTP date form", FakeSupabase::Fault {}, "Saturday, 01-Mar-25 09:20:10 GMT", false },
        { "dropped connection", FakeSupabase::Fault { 0, {}, {}, {}, true }, "Sat, 01 Mar 2025 09:20:10 GMT", false },
        { "no answer within the timeout", FakeSupabase::Fault { 0, {}, {}, std::chrono::milliseconds(2000), false },
            "Sat, 01 Mar 2025 09:20:10 GMT", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto clock = makeClock(std::chrono::milliseconds(300));
        fake.pinDate(QString::fromLatin1(kServerDate));
        wallClock.queue({ "2025-03-01T09:15:00.000Z", "2025-03-01T09:15:01.000Z" });
        runTask(clock->sync());
        ASSERT_DOUBLE_EQ(clock->offset(), 9.5);

        fake.pinDate(QString::fromLatin1(c.date));
        fake.addFault("HEAD", {}, c.fault, -1);
        wallClock.queue({ "2025-03-01T09:20:00.000Z" });
        if (c.syncs)
            wallClock.queue({ "2025-03-01T09:20:02.000Z" });
        runTask(clock->sync());
        fake.clearFaults();

        EXPECT_DOUBLE_EQ(clock->offset(), c.syncs ? 9.0 : 9.5);
        EXPECT_EQ(clock->lastSync(), at(c.syncs ? "2025-03-01T09:20:02.000Z" : "2025-03-01T09:15:01.000Z"));
    }
}

TEST_F(ServerClockHttpDateTest, WithoutAServerNothingChanges)
{
    const auto clock = makeClock();
    fake.close();
    wallClock.queue({ "2025-03-01T09:15:00.000Z" });
    runTask(clock->sync());
    EXPECT_EQ(clock->offset(), 0.0);
    EXPECT_EQ(clock->lastSync(), std::nullopt);
}

TEST_F(ServerClockHttpDateTest, AClockWithNoProjectNeverProbes)
{
    ServerClockHttpDate unconfigured(QUrl(), QString(), network, wallClock.function());
    runTask(unconfigured.sync());
    EXPECT_EQ(unconfigured.lastSync(), std::nullopt);
    EXPECT_EQ(wallClock.readings(), 0) << "a clock that probes nothing never even reads the time";
    EXPECT_EQ(unconfigured.serverTime(at("2025-03-01T09:15:00Z")), at("2025-03-01T09:15:00Z"));
}

} // namespace
} // namespace lumack::backend
