#include "XServer.h"

#include "platform/linux/x11/FrontmostAppProbeX11.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumack::platform {
namespace {

using signals::FrontmostApp;
using test::eventually;
using test::TestWindow;
using test::XServer;

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

class FrontmostAppProbeX11Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_server.display().isEmpty()) << m_server.error().toStdString();
        const QString apps = m_dataDir.path() + QStringLiteral("/applications/");
        writeFile(apps + QStringLiteral("org.example.LumackViewer.desktop"),
            "[Desktop Entry]\nType=Application\nName=Lumack Viewer\nName[ko]=\xEB\xA3\xA8\xEB\xA7\x89 "
            "\xEB\xB7\xB0\xEC\x96\xB4\nExec=lumack-viewer %f\nStartupWMClass=LumackViewer\n");
        writeFile(apps + QStringLiteral("org.example.Notes.desktop"),
            "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n");
        m_index = std::make_shared<DesktopEntryIndex>(QStringList { apps }, QStringLiteral("ko_KR.UTF-8"));
    }

    /// Maps a window with `wmClass` and waits until the window manager made it the active one.
    std::unique_ptr<TestWindow> activeTestWindow(const QByteArray &wmClass)
    {
        auto window = std::make_unique<TestWindow>(m_server.display(), wmClass);
        EXPECT_TRUE(window->ok());
        // A window mapped while the window manager is still starting up is managed without focus.
        EXPECT_TRUE(eventually([&] {
            if (test::activeWindow(m_server.display()) == window->id())
                return true;
            m_server.xdotool({ QStringLiteral("windowactivate"), QString::number(window->id()) });
            return false;
        })) << "the window manager did not activate the test window";
        return window;
    }

    XServer m_server;
    QTemporaryDir m_dataDir;
    std::shared_ptr<DesktopEntryIndex> m_index;
};

TEST_F(FrontmostAppProbeX11Test, NamesTheActiveWindowsApplication)
{
    struct Case
    {
        const char *label;
        QByteArray wmClass;
        std::optional<FrontmostApp> expected;
    };
    const Case cases[] = {
        { "StartupWMClass match, localized name", QByteArray("lumack-viewer\0LumackViewer\0", 27),
            FrontmostApp { QStringLiteral("org.example.LumackViewer"), QStringLiteral("루막 뷰어") } },
        { "file name match ignoring case, unlocalized name", QByteArray("notes\0Org.Example.NOTES\0", 24),
            FrontmostApp { QStringLiteral("org.example.Notes"), QStringLiteral("Notes") } },
        { "no desktop entry: the class itself", QByteArray("tool\0UnknownTool\0", 17),
            FrontmostApp { QStringLiteral("UnknownTool"), QStringLiteral("UnknownTool") } },
        { "class part missing: the instance", QByteArray("solo\0", 5),
            FrontmostApp { QStringLiteral("solo"), QStringLiteral("solo") } },
        { "no WM_CLASS", QByteArray(), std::nullopt },
    };
    FrontmostAppProbeX11 probe(m_index, m_server.display());
    for (const Case &row : cases) {
        const auto window = activeTestWindow(row.wmClass);
        EXPECT_EQ(probe.currentFrontmostApp(), row.expected) << row.label;
    }
}

TEST_F(FrontmostAppProbeX11Test, FollowsTheFocusAndAnswersNothingWithoutAnActiveWindow)
{
    FrontmostAppProbeX11 probe(m_index, m_server.display());
    EXPECT_EQ(probe.currentFrontmostApp(), std::nullopt) << "no window mapped yet";

    auto viewer = activeTestWindow(QByteArray("lumack-viewer\0LumackViewer\0", 27));
    auto notes = activeTestWindow(QByteArray("notes\0Org.Example.NOTES\0", 24));
    EXPECT_EQ(
        probe.currentFrontmostApp(), (FrontmostApp { QStringLiteral("org.example.Notes"), QStringLiteral("Notes") }));

    ASSERT_TRUE(m_server.xdotool({ QStringLiteral("windowactivate"), QString::number(viewer->id()) }));
    ASSERT_TRUE(eventually([&] { return test::activeWindow(m_server.display()) == viewer->id(); }));
    EXPECT_EQ(probe.currentFrontmostApp()->bundleId, QStringLiteral("org.example.LumackViewer"));

    // The window manager may go on naming a closed window active for a while; it has no class then.
    viewer.reset();
    notes.reset();
    EXPECT_TRUE(eventually([&] { return probe.currentFrontmostApp() == std::nullopt; })) << "every window closed";
}

TEST_F(FrontmostAppProbeX11Test, AnnouncesEachSwitchToAnotherApplication)
{
    FrontmostAppProbeX11 probe(m_index, m_server.display());
    int activations = 0;
    probe.setActivationListener([&activations](const signals::FrontmostApp &) { ++activations; });
    const auto spinFor = [](int ms) { eventually([] { return false; }, ms); };

    auto viewer = activeTestWindow(QByteArray("lumack-viewer\0LumackViewer\0", 27));
    EXPECT_TRUE(eventually([&] { return activations == 1; })) << "the first application in front";
    auto notes = activeTestWindow(QByteArray("notes\0Org.Example.NOTES\0", 24));
    EXPECT_TRUE(eventually([&] { return activations == 2; }));

    // A second window of the application in front is no activation; going back to the other
    // application is one, also when the engine's own lookups come in between.
    auto moreNotes = activeTestWindow(QByteArray("notes\0Org.Example.NOTES\0", 24));
    probe.currentFrontmostApp();
    spinFor(300);
    EXPECT_EQ(activations, 2);
    ASSERT_TRUE(m_server.xdotool({ QStringLiteral("windowactivate"), QString::number(viewer->id()) }));
    probe.currentFrontmostApp();
    EXPECT_TRUE(eventually([&] { return activations == 3; }));
    spinFor(300);
    EXPECT_EQ(activations, 3);
}

TEST(FrontmostAppProbeWithoutDisplay, AnswersNothing)
{
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    auto index = std::make_shared<DesktopEntryIndex>(QStringList {}, QString());
    FrontmostAppProbeX11 unset(index);
    FrontmostAppProbeX11 unreachable(index, ":4987");
    EXPECT_EQ(unset.currentFrontmostApp(), std::nullopt);
    EXPECT_EQ(unreachable.currentFrontmostApp(), std::nullopt);
    qputenv("DISPLAY", saved);
}

TEST_F(FrontmostAppProbeX11Test, ALostDisplayAnswersNothing)
{
    FrontmostAppProbeX11 probe(m_index, m_server.display());
    const auto window = activeTestWindow(QByteArray("tool\0Tool\0", 10));
    ASSERT_NE(probe.currentFrontmostApp(), std::nullopt);
    m_server.stop();
    EXPECT_EQ(probe.currentFrontmostApp(), std::nullopt);
    EXPECT_EQ(probe.currentFrontmostApp(), std::nullopt);
}

} // namespace
} // namespace lumack::platform
