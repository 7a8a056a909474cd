#include "backend/BackendTimestamps.h"
#include "backend/BackendRowReader.h"
#include "support/TickBuilder.h"

#include <gtest/gtest.h>

namespace lumack::backend {
namespace {

using test::at;

TEST(BackendTimestamps, ReadsTheWholeSecondFormThenTheFractionalOne)
{
    struct Case
    {
        const char *text;
        const char *expectedUtc; // nullptr: refused
    };
    const Case cases[] = {
        { "2025-03-01T09:15:00Z", "2025-03-01T09:15:00.000Z" },
        { "2025-03-01T09:15:00.250Z", "2025-03-01T09:15:00.250Z" },
        { "2025-03-01T09:15:00+00:00", "2025-03-01T09:15:00.000Z" },
        { "2025-03-01T18:15:00.123456+09:00", "2025-03-01T09:15:00.123Z" },
        { "2025-03-01 09:15:00", nullptr },
        { "2025-03-01T09:15:00", nullptr },
        { "2025-03-01", nullptr },
        { "", nullptr },
    };
    for (const Case &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        const auto parsed = parseBackendTimestamp(text);
        if (!c.expectedUtc) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(isoFractionalTimestamp(*parsed).toStdString(), c.expectedUtc) << c.text;
    }
    EXPECT_EQ(unexpectedTimestampFormat(u"2025-03-01 09:15:00").toStdString(),
        "Unexpected timestamp format: 2025-03-01 09:15:00");
}

TEST(BackendTimestamps, WritesUtcWithWholeOrFractionalSeconds)
{
    const auto instant = at("2025-03-01T18:15:00.750+09:00");
    EXPECT_EQ(isoTimestamp(instant).toStdString(), "2025-03-01T09:15:00Z");
    EXPECT_EQ(isoFractionalTimestamp(instant).toStdString(), "2025-03-01T09:15:00.750Z");
}

TEST(BackendRowReader, ReadsTypedColumnsAndNamesTheFirstFailure)
{
    const QJsonObject row {
        { u"id"_qs, u"0c1e0000-0000-4000-8000-000000000001"_qs },
        { u"flag"_qs, true },
        { u"big"_qs, QJsonValue(qint64(9007199254740993)) },
        { u"at"_qs, u"2025-03-01T09:15:00.5+00:00"_qs },
        { u"none"_qs, QJsonValue::Null },
        { u"name"_qs, u"x"_qs },
    };
    BackendRowReader reader(row);
    EXPECT_EQ(reader.optionalUuid(QLatin1StringView("id")), QUuid::fromString(u"0C1E0000-0000-4000-8000-000000000001"));
    EXPECT_TRUE(reader.boolean(QLatin1StringView("flag")));
    EXPECT_EQ(reader.integer(QLatin1StringView("big")), 9007199254740993);
    EXPECT_EQ(reader.optionalTimestamp(QLatin1StringView("at")), at("2025-03-01T09:15:00.500Z"));
    EXPECT_EQ(reader.optionalTimestamp(QLatin1StringView("none")), std::nullopt);
    EXPECT_EQ(reader.optionalText(QLatin1StringView("missing")), std::nullopt);
    EXPECT_EQ(reader.text(QLatin1StringView("name")), u"x");
    EXPECT_TRUE(reader.ok()) << reader.error().toStdString();

    struct Case
    {
        const char *label;
        std::function<void(BackendRowReader &)> read;
        const char *error;
    };
    const Case failures[] = {
        { "missing", [](BackendRowReader &r) { r.boolean(QLatin1StringView("absent")); }, "missing column \"absent\"" },
        { "text as boolean", [](BackendRowReader &r) { r.boolean(QLatin1StringView("name")); },
            "\"name\" is not a boolean" },
        { "fraction as integer", [](BackendRowReader &r) { r.integer(QLatin1StringView("half")); },
            "\"half\" is not an integer" },
        { "null where required", [](BackendRowReader &r) { r.text(QLatin1StringView("none")); },
            "\"none\" is not a text" },
        { "timestamp", [](BackendRowReader &r) { r.optionalTimestamp(QLatin1StringView("bad_at")); },
            "Unexpected timestamp format: 2025-03-01 09:15:00" },
        { "first failure wins",
            [](BackendRowReader &r) {
                r.uuid(QLatin1StringView("name"));
                r.boolean(QLatin1StringView("absent"));
            },
            "\"name\" is not a UUID" },
    };
    for (const Case &c : failures) {
        BackendRowReader failing(QJsonObject { { u"name"_qs, u"x"_qs }, { u"half"_qs, 1.5 },
            { u"none"_qs, QJsonValue::Null }, { u"bad_at"_qs, u"2025-03-01 09:15:00"_qs } });
        c.read(failing);
        EXPECT_FALSE(failing.ok()) << c.label;
        EXPECT_EQ(failing.error().toStdString(), c.error) << c.label;
    }
}

} // namespace
} // namespace lumack::backend
