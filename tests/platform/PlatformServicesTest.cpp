#include "FakeDesktopBus.h"
#include "XServer.h"

#include "platform/linux/FrontmostAppProbeX11.h"
#include "platform/linux/InputActivityProbeX11.h"
#include "platform/linux/PlatformServicesLinux.h"
#include "platform/linux/PowerAssertionProbeDBus.h"
#include "platform/null/NullFrontmostAppProbe.h"
#include "platform/null/NullInputActivityProbe.h"
#include "platform/null/NullPowerAssertionProbe.h"
#include "signals/Logging.h"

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

TEST(PlatformServices, SaysOnceAtStartThatAWaylandSessionHidesWaylandApplications)
{
    test::XServer server;
    test::PrivateBus bus;
    ASSERT_FALSE(server.display().isEmpty()) << server.error().toStdString();
    const QDBusConnection connected = bus.connect(QStringLiteral("services"));
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    QStringList lines;
    const auto previousSink = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    const PlatformServices services = makePlatformServicesLinux({ server.display(), false }, connected, connected);
    logging::setSink(previousSink);
    qputenv("WAYLAND_DISPLAY", savedWayland);

    EXPECT_TRUE(is<InputActivityProbeX11>(services.input)) << "XWayland is still watched";
    EXPECT_EQ(lines.filter(QStringLiteral("Wayland")).size(), 1) << lines.join(u'\n').toStdString();
}

// What the status report and the start-up log say about the session, from the environment alone.
TEST(PlatformDescription, NamesTheDisplayAndWhatTheSessionHides)
{
    struct Case
    {
        const char *label;
        QByteArray display;
        std::vector<std::pair<QString, QString>> environment;
        QString probesMention;
        QString unavailableMention; ///< empty when nothing is unavailable
    };
    const auto entry = [](const char *name, const char *value) {
        return std::pair { QString::fromLatin1(name), QString::fromLatin1(value) };
    };
    const Case cases[] = {
        { "an X11 session", {}, { entry("DISPLAY", ":0"), entry("XDG_SESSION_TYPE", "x11") },
            QStringLiteral("X11 display :0"), {} },
        { "the display given wins over DISPLAY", ":7", { entry("DISPLAY", ":0") }, QStringLiteral("X11 display :7"),
            {} },
        { "a Wayland session by its type", {}, { entry("DISPLAY", ":0"), entry("XDG_SESSION_TYPE", "wayland") },
            QStringLiteral("X11 display :0"), QStringLiteral("reach only XWayland") },
        { "a Wayland session by its socket", {},
            { entry("DISPLAY", ":1"), entry("XDG_SESSION_TYPE", "x11"), entry("WAYLAND_DISPLAY", "wayland-0") },
            QStringLiteral("X11 display :1"), QStringLiteral("reach only XWayland") },
        { "a Wayland session without XWayland", {}, { entry("WAYLAND_DISPLAY", "wayland-0") },
            QStringLiteral("no X display"), QStringLiteral("Wayland session without XWayland") },
        { "a text console", {}, { entry("XDG_SESSION_TYPE", "tty"), entry("WAYLAND_DISPLAY", "") },
            QStringLiteral("no X display"), QStringLiteral("DISPLAY is not set") },
    };
    for (const Case &row : cases) {
        QProcessEnvironment environment;
        for (const auto &[name, value] : row.environment)
            environment.insert(name, value);
        const PlatformDescription description = describePlatformLinux({ row.display, false }, environment);
        EXPECT_TRUE(description.probes.contains(row.probesMention))
            << row.label << ": " << description.probes.toStdString();
        if (row.unavailableMention.isEmpty()) {
            EXPECT_TRUE(description.unavailable.isEmpty()) << row.label;
        } else {
            ASSERT_EQ(description.unavailable.size(), 1) << row.label;
            EXPECT_TRUE(description.unavailable.front().contains(row.unavailableMention))
                << row.label << ": " << description.unavailable.front().toStdString();
            EXPECT_TRUE(description.oneLine().endsWith(description.unavailable.front())) << row.label;
        }
        EXPECT_TRUE(description.oneLine().startsWith(description.probes)) << row.label;
    }
}

} // namespace
} // namespace lumack::platform
