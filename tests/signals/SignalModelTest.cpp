#include "signals/SignalModel.h"

#include <gtest/gtest.h>

namespace lumack::signals {
namespace {

using Kind = SignalSystemEvent::Kind;

TEST(SignalSystemEvent, EqualWhenTheCaseAndAnyZoneAgree)
{
    const SignalSystemEvent seoul = SignalSystemEvent::timeZoneChanged(QStringLiteral("Asia/Seoul"));
    struct Case
    {
        const char *name;
        SignalSystemEvent a;
        SignalSystemEvent b;
        bool equal;
    };
    const Case cases[] = {
        { "same zone", seoul, SignalSystemEvent::timeZoneChanged(QStringLiteral("Asia/Seoul")), true },
        { "other zone", seoul, SignalSystemEvent::timeZoneChanged(QStringLiteral("UTC")), false },
        { "zone change against a case without payload", seoul, SignalSystemEvent(Kind::Tick), false },
        { "zone change with an empty identifier against a tick", SignalSystemEvent::timeZoneChanged(QString()),
            SignalSystemEvent(Kind::Tick), false },
        { "same case without payload", SignalSystemEvent(Kind::WillSleep), SignalSystemEvent(Kind::WillSleep), true },
        { "different cases without payload", SignalSystemEvent(Kind::WillSleep), SignalSystemEvent(Kind::DidWake),
            false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (reversed)";
    }
}

TEST(SignalSystemEvent, NamesRoundTripInDeclarationOrder)
{
    // The trace format's names, in the order of the cases.
    const char *names[]
        = { "timeZoneChanged", "tick", "coldStart", "willSleep", "didWake", "screensDidSleep", "screensDidWake",
              "loginSessionResigned", "loginSessionActivated", "willTerminate", "shutdown", "significantClockChange" };
    for (int i = 0; i < 12; ++i) {
        const auto kind = static_cast<Kind>(i);
        EXPECT_EQ(eventKindName(kind).toStdString(), names[i]) << i;
        EXPECT_EQ(eventKindFromName(QString::fromLatin1(names[i])), kind) << names[i];
    }
    for (const char *unknown : { "", "Tick", "tick ", "time_zone_changed", "sleep" })
        EXPECT_FALSE(eventKindFromName(QString::fromLatin1(unknown))) << '"' << unknown << '"';
}

} // namespace
} // namespace lumack::signals
