#include "signals/SignalJson.h"
#include "signals/ExactJson.h"
#include "signals/IsoInstant.h"
#include "support/TickBuilder.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace lumack::signals {
namespace {

using test::at;

TEST(IsoInstant, ParsesOnlyTheInternetDateTimeForm)
{
    struct Case
    {
        const char *text;
        FractionalSeconds fractions;
        const char *expectedUtc; // nullptr: rejected
    };
    const Case cases[] = {
        { "2025-03-01T09:15:00Z", FractionalSeconds::Reject, "2025-03-01T09:15:00.000Z" },
        { "2025-03-01T18:15:00+09:00", FractionalSeconds::Reject, "2025-03-01T09:15:00.000Z" },
        { "2025-03-01T04:45:00-04:30", FractionalSeconds::Reject, "2025-03-01T09:15:00.000Z" },
        { "2025-03-01T09:15:00.750Z", FractionalSeconds::Reject, nullptr },
        { "2025-03-01T09:15:00.750Z", FractionalSeconds::Allow, "2025-03-01T09:15:00.750Z" },
        { "2025-03-01T09:15:00.7Z", FractionalSeconds::Allow, "2025-03-01T09:15:00.700Z" },
        { "2025-03-01T09:15:00.Z", FractionalSeconds::Allow, nullptr },
        { "2025-03-01T09:15:00", FractionalSeconds::Reject, nullptr },
        { "2025-03-01 09:15:00Z", FractionalSeconds::Reject, nullptr },
        { "2025-03-01t09:15:00z", FractionalSeconds::Reject, nullptr },
        { "2025-02-29T09:15:00Z", FractionalSeconds::Reject, nullptr },
        { "2024-02-29T09:15:00Z", FractionalSeconds::Reject, "2024-02-29T09:15:00.000Z" },
        { "2025-03-01T24:00:00Z", FractionalSeconds::Reject, nullptr },
        { "2025-03-01T09:15:60Z", FractionalSeconds::Reject, nullptr },
        { "2025-3-01T09:15:00Z", FractionalSeconds::Reject, nullptr },
        { "2025-03-01T09:15:00Z ", FractionalSeconds::Reject, nullptr },
        { "2025-03-01T09:15:00+0900", FractionalSeconds::Reject, nullptr },
        { "", FractionalSeconds::Allow, nullptr },
    };
    for (const Case &c : cases) {
        const auto parsed = parseIsoInstant(QString::fromLatin1(c.text), c.fractions);
        if (!c.expectedUtc) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(formatIsoMillis(*parsed).toStdString(), c.expectedUtc) << c.text;
    }
}

TEST(IsoInstant, WholeSecondFormatDropsTheFraction)
{
    EXPECT_EQ(formatIsoSeconds(at("2025-03-01T09:15:00.750Z")).toStdString(), "2025-03-01T09:15:00Z");
    EXPECT_EQ(formatIsoSeconds(at("1999-12-31T23:59:59.999Z")).toStdString(), "1999-12-31T23:59:59Z");
    EXPECT_EQ(formatIsoMillis(at("1969-12-31T23:59:59.999Z")).toStdString(), "1969-12-31T23:59:59.999Z");
}

TEST(ExactJson, UnsignedCountsSurviveTheirWholeRange)
{
    const std::uint64_t values[]
        = { 0, 1, 9007199254740993ULL, 9223372036854775807ULL, 9223372036854775808ULL, 18446744073709551615ULL };
    for (const std::uint64_t value : values) {
        const QByteArray text = exactjson::serialize(QJsonObject { { u"n"_qs, exactjson::unsignedValue(value) } });
        EXPECT_EQ(text.toStdString(), "{\"n\":" + std::to_string(value) + "}");
        QJsonParseError error {};
        const QJsonDocument document = exactjson::parse(text, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
        EXPECT_EQ(exactjson::readUnsigned(document.object().value(u"n")), value) << text.toStdString();
    }
}

TEST(ExactJson, RejectsWhatIsNotACount)
{
    const char *texts[] = {
        R"({"n":-1})",
        R"({"n":1.5})",
        R"({"n":"5"})",
        R"({"n":18446744073709551616})",
        R"({"n":true})",
        R"({"n":null})",
    };
    for (const char *text : texts) {
        QJsonParseError error {};
        const QJsonDocument document = exactjson::parse(QByteArray(text), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << text;
        EXPECT_FALSE(exactjson::readUnsigned(document.object().value(u"n"))) << text;
    }
}

TEST(ExactJson, LargeNumbersInsideStringsAreLeftAlone)
{
    QJsonParseError error {};
    const QJsonDocument document
        = exactjson::parse(QByteArray(R"({"s":"x\" 18446744073709551615","n":18446744073709551615})"), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(document.object().value(u"s").toString().toStdString(), "x\" 18446744073709551615");
    EXPECT_EQ(exactjson::readUnsigned(document.object().value(u"n")), 18446744073709551615ULL);
}

UsageSessionReducer::State fullState()
{
    UsageSessionReducer::State state;
    state.openSession = UsageSessionReducer::OpenSession { QUuid::fromString(u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"),
        at("2025-03-01T09:00:00Z"), true };
    state.lastInputCount = 18446744073709551615ULL;
    state.lastTickWall = at("2025-03-01T09:15:00Z");
    state.lastTickMonotonic = 1000.25;
    state.lastTickAwake = 900.5;
    state.isLoginSessionActive = false;
    state.timeZoneIdentifier = u"Asia/Seoul"_qs;
    state.lastHeartbeatWall = at("2025-03-01T09:14:30Z");
    return state;
}

TEST(UsageStateJson, RoundTripsEveryField)
{
    const auto state = fullState();
    const auto decoded = signaljson::decodeUsageStateText(signaljson::encodeUsageStateText(state));
    ASSERT_TRUE(decoded.value) << decoded.error.toStdString();
    EXPECT_EQ(*decoded.value, state);
}

TEST(UsageStateJson, MinimalStateHoldsOnlyTheRequiredKeys)
{
    const auto state = UsageSessionReducer::initialState(u"UTC"_qs);
    EXPECT_EQ(signaljson::encodeUsageStateText(state).toStdString(),
        R"({"isLoginSessionActive":true,"lastInputCount":0,"timeZoneIdentifier":"UTC"})");
}

TEST(UsageStateJson, SubSecondInstantsAreWrittenAsWholeSeconds)
{
    auto state = fullState();
    state.openSession->startedAt = at("2025-03-01T09:15:00.750Z");
    const auto decoded = signaljson::decodeUsageStateText(signaljson::encodeUsageStateText(state));
    ASSERT_TRUE(decoded.value);
    EXPECT_EQ(decoded.value->openSession->startedAt, at("2025-03-01T09:15:00Z"));
}

TEST(UsageStateJson, UndecodableDocumentsSayWhy)
{
    struct Case
    {
        const char *text;
        const char *reason;
    };
    const Case cases[] = {
        { R"({"lastInputCount":0,"isLoginSessionActive":true})", "missing key \"timeZoneIdentifier\"" },
        { R"({"lastInputCount":"0","isLoginSessionActive":true,"timeZoneIdentifier":"UTC"})",
            "\"lastInputCount\" is not an integer from 0 to 18446744073709551615" },
        { R"({"lastInputCount":0,"isLoginSessionActive":1,"timeZoneIdentifier":"UTC"})",
            "\"isLoginSessionActive\" is not a boolean" },
        { R"({"lastInputCount":0,"isLoginSessionActive":true,"timeZoneIdentifier":"UTC",)"
          R"("openSession":{"clientId":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","startedAt":"2025-03-01T09:15:00.750Z",)"
          R"("hadVideoExtension":false}})",
            "\"openSession.startedAt\" is not a whole-second ISO-8601 instant" },
        { R"({"lastInputCount":0,"isLoginSessionActive":true,"timeZoneIdentifier":"UTC",)"
          R"("openSession":{"clientId":"not-a-uuid","startedAt":"2025-03-01T09:15:00Z","hadVideoExtension":false}})",
            "\"openSession.clientId\" is not a UUID" },
        { R"({"lastInputCount":0,"isLoginSessionActive":true,"timeZoneIdentifier":"UTC","lastTickWall":5})",
            "\"lastTickWall\" is not a whole-second ISO-8601 instant" },
        { R"([1,2])", "not a JSON object" },
        { "", "not JSON: illegal value at offset 0" },
        { R"({"lastInputCount":0,)", "not JSON" },
    };
    for (const Case &c : cases) {
        const auto decoded = signaljson::decodeUsageStateText(QByteArray(c.text));
        EXPECT_FALSE(decoded.value) << c.text;
        EXPECT_TRUE(decoded.error.startsWith(QString::fromLatin1(c.reason)))
            << c.text << " gave: " << decoded.error.toStdString();
    }
}

TEST(UsageStateJson, NullOptionalsReadAsAbsent)
{
    const auto decoded = signaljson::decodeUsageStateText(QByteArray(
        R"({"lastInputCount":3,"isLoginSessionActive":true,"timeZoneIdentifier":"UTC","lastTickWall":null})"));
    ASSERT_TRUE(decoded.value) << decoded.error.toStdString();
    EXPECT_FALSE(decoded.value->lastTickWall);
}

} // namespace
} // namespace lumack::signals
