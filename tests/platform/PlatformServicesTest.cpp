#include "FakeDesktopBus.h"
#include "XServer.h"

#include "platform/linux/FrontmostAppProbeX11.h"
#include "platform/linux/InputActivityProbeX11.h"
#include "platform/linux/PlatformServicesLinux.h"
#include "platform/linux/PowerAssertionProbeDBus.h"
#include "platform/null/NullFrontmostAppProbe.h"
#include "platform/null/NullInputActivityProbe.h"
#include "platform/null/NullPowerAssertionProbe.h"

#include <gtest/gtest.h>

namespace lumack::platform {
namespace {

template<typename Expected, typename Interface> bool is(const std::unique_ptr<Interface> &object)
{
    return dynamic_cast<const Expected *>(object.get()) != nullptr;
}

TEST(PlatformServices, UsesTheDoNothingProbesOnlyWhereThereIsNothingToWatch)
{
    test::XServer server;
    test::PrivateBus bus;
    ASSERT_FALSE(server.display().isEmpty()) << server.error().toStdString();
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    const QDBusConnection connected = bus.connect(QStringLiteral("services"));
    const QDBusConnection nowhere(QStringLiteral("not-connected"));
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");

    struct Case
    {
        const char *label;
        QByteArray display;
        QDBusConnection bus;
        bool liveX11;
        bool livePower;
    };
    const Case cases[] = {
        { "a desktop", server.display(), connected, true, true },
        { "a display that is not up yet", ":4987", connected, true, true },
        { "no display named, no bus", {}, nowhere, false, false },
    };
    for (const Case &row : cases) {
        PlatformServices services = makePlatformServicesLinux({ row.display, false }, row.bus, row.bus);
        EXPECT_EQ(is<InputActivityProbeX11>(services.input), row.liveX11) << row.label;
        EXPECT_EQ(is<FrontmostAppProbeX11>(services.frontmost), row.liveX11) << row.label;
        EXPECT_EQ(is<NullInputActivityProbe>(services.input), !row.liveX11) << row.label;
        EXPECT_EQ(is<NullFrontmostAppProbe>(services.frontmost), !row.liveX11) << row.label;
        EXPECT_EQ(is<PowerAssertionProbeDBus>(services.power), row.livePower) << row.label;
        EXPECT_EQ(is<NullPowerAssertionProbe>(services.power), !row.livePower) << row.label;
        ASSERT_TRUE(services.clock && services.systemEvents && services.processActivity) << row.label;
        services.processActivity->begin(QStringLiteral("open session"));
        EXPECT_TRUE(services.processActivity->isHeld()) << row.label << ": the activity state is kept";
    }
    qputenv("DISPLAY", savedDisplay);
}

} // namespace
} // namespace lumack::platform
