#include "FakeDesktopBus.h"
#include "SwaySession.h"
#include "XServer.h"

#include "platform/linux/PlatformServicesLinux.h"
#include "platform/linux/dbus/PowerAssertionProbeDBus.h"
#include "platform/linux/wayland/FrontmostAppProbeWlr.h"
#include "platform/linux/wayland/InputActivityProbeWayland.h"
#include "platform/linux/x11/FrontmostAppProbeX11.h"
#include "platform/linux/x11/InputActivityProbeX11.h"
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
        { "a Wayland session without XWayland", {}, { entry("WAYLAND_DISPLAY", "wayland-0") }, QStringLiteral("logind"),
            QStringLiteral("there is no XWayland") },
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
            ASSERT_FALSE(description.unavailable.isEmpty()) << row.label;
            EXPECT_FALSE(description.unavailable.filter(row.unavailableMention).isEmpty())
                << row.label << ": " << description.oneLine().toStdString();
            EXPECT_TRUE(description.oneLine().endsWith(description.unavailable.back())) << row.label;
        }
        EXPECT_TRUE(description.oneLine().startsWith(description.probes)) << row.label;
    }
}

// Which probes serve a session, from what the session and its compositor offer.
TEST(ProbeChoice, PrefersTheCompositorThenTheDesktopsServicesThenXWayland)
{
    using Input = ProbeChoice::Input;
    using Frontmost = ProbeChoice::Frontmost;
    struct Case
    {
        const char *label;
        DesktopFacts facts;
        Input input;
        Frontmost frontmost;
        QString unavailableMention; ///< empty when nothing is unavailable
    };
    const auto facts = [](QByteArray display, bool wayland, std::initializer_list<const char *> offered) {
        DesktopFacts f;
        f.display = std::move(display);
        f.waylandSession = wayland;
        for (const QByteArray what : offered) {
            f.gnome |= what == "GNOME";
            f.kde |= what == "KDE";
            f.compositorReachable |= what == "compositor";
            f.idleNotifications |= what == "idle";
            f.foreignToplevels |= what == "toplevels";
            f.mutterIdleMonitor |= what == "mutter";
            f.kwin |= what == "kwin";
            f.gnomeShell |= what == "shell";
            if (what == "extension loaded")
                f.gnomeExtension = gnome_shell_extension::LoadState::Loaded;
            if (what == "extension enabled")
                f.gnomeExtension = gnome_shell_extension::LoadState::EnabledNotLoaded;
        }
        return f;
    };
    const Case cases[] = {
        { "X11 session", facts(":0", false, {}), Input::X11, Frontmost::X11, {} },
        { "text console", facts({}, false, {}), Input::None, Frontmost::None, u"DISPLAY is not set"_qs },
        { "sway and other wlroots compositors", facts(":0", true, { "compositor", "idle", "toplevels" }),
            Input::WaylandIdle, Frontmost::WlrForeignToplevel, {} },
        { "KDE Plasma", facts(":0", true, { "KDE", "compositor", "idle", "kwin" }), Input::WaylandIdle,
            Frontmost::KWinScript, {} },
        { "GNOME without ext-idle-notify",
            facts(":0", true, { "GNOME", "compositor", "mutter", "shell", "extension loaded" }),
            Input::MutterIdleMonitor, Frontmost::GnomeShellExtension, {} },
        { "newer GNOME with ext-idle-notify",
            facts({}, true, { "GNOME", "compositor", "idle", "mutter", "shell", "extension loaded" }),
            Input::WaylandIdle, Frontmost::GnomeShellExtension, {} },
        { "GNOME with the extension enabled after the shell started",
            facts({}, true, { "GNOME", "compositor", "mutter", "shell", "extension enabled" }),
            Input::MutterIdleMonitor, Frontmost::GnomeShellExtension,
            u"the active window until the next login: the Lumack GNOME Shell extension is enabled but not loaded"_qs },
        { "GNOME without the extension", facts({}, true, { "GNOME", "compositor", "mutter", "shell" }),
            Input::MutterIdleMonitor, Frontmost::GnomeShellExtension,
            u"extension is not enabled: install it with `lumack gnome-extension`, enable it with `gnome-extensions "
            "enable focused-window@lumack.app`"_qs },
        { "KWin services on a GNOME desktop are not used", facts(":0", true, { "GNOME", "compositor", "kwin" }),
            Input::X11, Frontmost::X11, u"reach only XWayland"_qs },
        { "a compositor offering nothing, with XWayland", facts(":1", true, { "compositor" }), Input::X11,
            Frontmost::X11, u"reach only XWayland"_qs },
        { "a compositor offering nothing, no XWayland", facts({}, true, { "compositor", "KDE" }), Input::None,
            Frontmost::None, u"there is no XWayland"_qs },
        { "a compositor that does not answer", facts({}, true, { "GNOME" }), Input::None, Frontmost::None,
            u"does not answer"_qs },
    };
    for (const Case &row : cases) {
        const ProbeChoice choice = chooseProbes(row.facts);
        EXPECT_EQ(choice.input, row.input) << row.label;
        EXPECT_EQ(choice.frontmost, row.frontmost) << row.label;
        const QString line = choice.description.oneLine();
        if (row.unavailableMention.isEmpty())
            EXPECT_TRUE(choice.description.unavailable.isEmpty()) << row.label << ": " << line.toStdString();
        else
            EXPECT_TRUE(line.contains(row.unavailableMention)) << row.label << ": " << line.toStdString();
    }
}

TEST(PlatformServices, UsesTheCompositorsOwnProbesInASwaySession)
{
    test::SwaySession sway;
    if (sway.socket().isEmpty())
        GTEST_SKIP() << "no headless sway session here: " << sway.error().toStdString();
    test::PrivateBus bus;
    const QDBusConnection connected = bus.connect(QStringLiteral("services"));
    const QProcessEnvironment environment = sway.clientEnvironment();

    const DesktopFacts facts = learnDesktop({}, environment, connected);
    EXPECT_TRUE(facts.waylandSession && facts.compositorReachable);
    EXPECT_TRUE(facts.idleNotifications && facts.foreignToplevels);
    EXPECT_FALSE(facts.mutterIdleMonitor || facts.kwin || facts.gnomeShell);

    const QStringList names { u"WAYLAND_DISPLAY"_qs, u"XDG_RUNTIME_DIR"_qs, u"DISPLAY"_qs, u"XDG_SESSION_TYPE"_qs };
    std::vector<std::pair<QString, QByteArray>> saved;
    for (const QString &name : names)
        saved.emplace_back(name, qgetenv(name.toLatin1().constData()));
    for (const QString &name : names) {
        if (environment.contains(name))
            qputenv(name.toLatin1().constData(), environment.value(name).toLocal8Bit());
        else
            qunsetenv(name.toLatin1().constData());
    }
    QStringList lines;
    const auto previousSink = logging::setSink([&](QtMsgType, const QString &line) { lines << line; });
    const PlatformServices services = makePlatformServicesLinux({ {}, false }, connected, connected);
    logging::setSink(previousSink);
    for (const auto &[name, value] : saved) {
        if (value.isNull())
            qunsetenv(name.toLatin1().constData());
        else
            qputenv(name.toLatin1().constData(), value);
    }

    EXPECT_TRUE(is<InputActivityProbeWayland>(services.input));
    EXPECT_TRUE(is<FrontmostAppProbeWlr>(services.frontmost));
    EXPECT_EQ(services.activations, dynamic_cast<ApplicationActivations *>(services.frontmost.get()));
    const QStringList choiceLines = lines.filter(u"foreign-toplevel list for the active window"_qs);
    ASSERT_EQ(choiceLines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(choiceLines.front().contains(u"not seen"_qs)) << choiceLines.front().toStdString();
}

} // namespace
} // namespace lumack::platform
