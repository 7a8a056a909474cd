#include "outbox/OutboxOperation.h"
#include "support/FakeOutboxTransport.h"
#include "support/TickBuilder.h"

#include <gtest/gtest.h>

namespace lumack::outbox {
namespace {

using test::at;
using Kind = OutboxOperation::Kind;

const char kValidLine[]
    = R"({"dedupKey":"K","enqueuedAt":"2025-03-01T09:15:00Z",)"
      R"("id":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","kind":"timelineEvent","payload":"eyJhIjoxfQo="})";

TEST(OutboxLine, IsOneCompactObjectWithPaddedBase64AndWholeSeconds)
{
    const OutboxOperation operation { QUuid::fromString(u"8d3a1c52-0f3b-4f0b-9e43-2b8f5a6c7d11"), Kind::TimelineEvent,
        u"K"_qs, QByteArray("{\"a\":1}\n"), at("2025-03-01T09:15:00.750Z") };
    EXPECT_EQ(line::encode(operation).toStdString(), kValidLine);
}

TEST(OutboxLine, RoundTripsEveryPayloadAndKey)
{
    struct Case
    {
        const char *label;
        Kind kind;
        QString dedupKey;
        QByteArray payload;
    };
    const Case cases[] = {
        { "empty payload", Kind::ComputerSession, u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"_qs, QByteArray() },
        { "one byte (two padding characters)", Kind::TimelineEvent, u"k"_qs, QByteArray("x") },
        { "two bytes (one padding character)", Kind::TimelineEvent, u"k"_qs, QByteArray("xy") },
        { "binary with line feeds and NUL", Kind::ComputerSession, u"k"_qs, QByteArray("a\nb\0c\r\n\xff", 9) },
        { "key with a line feed, quote and Hangul", Kind::TimelineEvent, u"\uc138\uc158 \"1\"\n2"_qs,
            QByteArray("{}") },
        { "empty key", Kind::TimelineEvent, QString(), QByteArray(400, 'p') },
    };
    for (const Case &c : cases) {
        const OutboxOperation operation { QUuid::createUuid(), c.kind, c.dedupKey, c.payload,
            at("2025-03-01T09:15:00Z") };
        const QByteArray line = line::encode(operation);
        EXPECT_FALSE(line.contains('\n')) << c.label;
        const auto decoded = line::decode(line);
        ASSERT_TRUE(decoded.value) << c.label << ": " << decoded.error.toStdString();
        EXPECT_EQ(*decoded.value, operation) << c.label;
    }
}

TEST(OutboxLine, DamagedLinesDoNotDecodeAndSayWhy)
{
    struct Case
    {
        const char *label;
        const char *from; // replaced in the valid line
        const char *to;
        const char *error; // expected start of the reason
    };
    const Case cases[] = {
        { "not JSON", "{", "", "not JSON" },
        { "an array", "{\"dedupKey\"", "[{\"dedupKey\"", "not JSON" },
        { "missing id", R"("id":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11",)", "", "missing key \"id\"" },
        { "missing kind", R"("kind":"timelineEvent",)", "", "missing key \"kind\"" },
        { "missing dedupKey", R"("dedupKey":"K",)", "", "missing key \"dedupKey\"" },
        { "missing payload", R"(,"payload":"eyJhIjoxfQo=")", "", "missing key \"payload\"" },
        { "missing enqueuedAt", R"("enqueuedAt":"2025-03-01T09:15:00Z",)", "", "missing key \"enqueuedAt\"" },
        { "dedupKey a number", R"("dedupKey":"K")", R"("dedupKey":5)", "\"dedupKey\" is not a string" },
        { "payload null", R"("payload":"eyJhIjoxfQo=")", R"("payload":null)", "\"payload\" is not a string" },
        { "id not a UUID", "8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11", "{8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11}",
            "\"id\" is not a UUID" },
        { "fractional instant", "09:15:00Z", "09:15:00.750Z", "\"enqueuedAt\" is not a whole-second" },
        { "instant without zone", "09:15:00Z", "09:15:00", "\"enqueuedAt\" is not a whole-second" },
        { "unknown kind", "timelineEvent", "timelineEvents", "unknown kind \"timelineEvents\"" },
        { "kind in another case", "timelineEvent", "TimelineEvent", "unknown kind" },
        { "Base64 outside the alphabet", "eyJhIjoxfQo=", "eyJhIjo*fQo=", "\"payload\" is not padded standard Base64" },
        { "Base64 URL alphabet", "eyJhIjoxfQo=", "eyJhIjo_fQo=", "\"payload\" is not padded standard Base64" },
        { "Base64 without padding", "eyJhIjoxfQo=", "eyJhIjoxfQo", "\"payload\" is not padded standard Base64" },
        { "Base64 padding inside", "eyJhIjoxfQo=", "ey=hIjoxfQo=", "\"payload\" is not padded standard Base64" },
        { "Base64 with a space", "eyJhIjoxfQo=", "eyJh Ijoxf Qo=", "\"payload\" is not padded standard Base64" },
    };
    for (const Case &c : cases) {
        QByteArray line(kValidLine);
        ASSERT_TRUE(line.contains(c.from)) << c.label;
        line.replace(c.from, c.to);
        const auto decoded = line::decode(line);
        EXPECT_FALSE(decoded.value) << c.label;
        EXPECT_TRUE(decoded.error.startsWith(QString::fromLatin1(c.error)))
            << c.label << " gave: " << decoded.error.toStdString();
    }
}

TEST(OutboxLine, AcceptsWhatTheFormatAllows)
{
    struct Case
    {
        const char *label;
        const char *line;
    };
    const Case cases[] = {
        { "keys in reverse order",
            R"({"payload":"eyJhIjoxfQo=","kind":"timelineEvent",)"
            R"("id":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","enqueuedAt":"2025-03-01T09:15:00Z",)"
            R"("dedupKey":"K"})" },
        { "an unknown key",
            R"({"extra":[1,2],"dedupKey":"K","enqueuedAt":"2025-03-01T09:15:00Z",)"
            R"("id":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","kind":"timelineEvent","payload":"eyJhIjoxfQo="})" },
        { "lower-case id",
            R"({"dedupKey":"K","enqueuedAt":"2025-03-01T09:15:00Z",)"
            R"("id":"8d3a1c52-0f3b-4f0b-9e43-2b8f5a6c7d11","kind":"timelineEvent","payload":"eyJhIjoxfQo="})" },
        { "instant with an offset",
            R"({"dedupKey":"K","enqueuedAt":"2025-03-01T18:15:00+09:00",)"
            R"("id":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","kind":"timelineEvent","payload":"eyJhIjoxfQo="})" },
        { "carriage return at the end",
            R"({"dedupKey":"K","enqueuedAt":"2025-03-01T09:15:00Z",)"
            R"("id":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","kind":"timelineEvent","payload":"eyJhIjoxfQo="})"
            "\r" },
    };
    const OutboxOperation expected { QUuid::fromString(u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"), Kind::TimelineEvent,
        u"K"_qs, QByteArray("{\"a\":1}\n"), at("2025-03-01T09:15:00Z") };
    for (const Case &c : cases) {
        const auto decoded = line::decode(QByteArray(c.line));
        ASSERT_TRUE(decoded.value) << c.label << ": " << decoded.error.toStdString();
        EXPECT_EQ(*decoded.value, expected) << c.label;
    }
}

} // namespace
} // namespace lumack::outbox
