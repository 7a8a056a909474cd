#include "signals/TimeZones.h"

#include <gtest/gtest.h>

namespace lumack::signals {
namespace {

TEST(TimeZones, KnowsDatabaseNamesOnly)
{
    struct Case
    {
        const char *identifier;
        bool known;
    };
    const Case cases[] = {
        { "Europe/Berlin", true },
        { "America/Argentina/Buenos_Aires", true },
        { "Etc/UTC", true }, // a database name missing from Qt's list of available ids
        { "UTC", true },
        { "Asia/Calcutta", true }, // a legacy link
        { "Etc/GMT+5", true },
        { "Nowhere", false }, // Qt alone would read this as a POSIX rule for UTC
        { "Not/AZone", false },
        { "europe/berlin", false },
        { "", false },
        { "Europe/", false },
        { "/usr/share/zoneinfo/UTC", false },
        { "../zoneinfo/UTC", false },
        { "Europe/../UTC", false },
        { "zone.tab", false },
        { "Europe/Berlin ", false },
    };
    for (const Case &c : cases) {
        const auto zone = knownTimeZone(QString::fromLatin1(c.identifier));
        EXPECT_EQ(zone.has_value(), c.known) << '"' << c.identifier << '"';
        if (zone) {
            EXPECT_EQ(zone->id(), QByteArray(c.identifier)) << c.identifier;
        }
    }
}

TEST(TimeZones, UnknownNamesMeanTheSystemZone)
{
    EXPECT_EQ(timeZoneOrSystem(QStringLiteral("Nowhere")), QTimeZone::systemTimeZone());
    EXPECT_EQ(timeZoneOrSystem(QStringLiteral("Asia/Seoul")).id(), QByteArray("Asia/Seoul"));
}

} // namespace
} // namespace lumack::signals
