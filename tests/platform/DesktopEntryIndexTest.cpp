#include "platform/linux/desktop/DesktopEntryIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace lumack::platform {
namespace {

class DesktopEntryIndexTest : public ::testing::Test
{
protected:
    void write(const QString &relativePath, const QByteArray &content)
    {
        const QString path = m_root.path() + u'/' + relativePath;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QStringList dirs() const
    {
        return { m_root.path() + QStringLiteral("/home"), m_root.path() + QStringLiteral("/usr") };
    }

    QTemporaryDir m_root;
};

TEST_F(DesktopEntryIndexTest, FindsEntriesByEveryKeyWithTheRightPrecedenceAndLocale)
{
    write(QStringLiteral("usr/org.example.Player.desktop"),
        "[Desktop Entry]\nType=Application\nName=Player\nName[de]=Spieler\nName[sr@latin]=Plejer\n"
        "Exec=/usr/bin/env GDK_BACKEND=x11 /opt/player/bin/play-it --new %U\nStartupWMClass=PlayerMain\n"
        "[Desktop Action New]\nName=Not the entry's name\n");
    // The user's copy of the same id overrides the system's one.
    write(QStringLiteral("usr/org.example.Editor.desktop"), "[Desktop Entry]\nType=Application\nName=Old Editor\n");
    write(QStringLiteral("home/org.example.Editor.desktop"),
        "[Desktop Entry]\nType=Application\nName=My\\sEditor\nTryExec=edit-it\nExec=\"/opt/my editor/run\"\n");
    // A hidden user entry removes the system entry of that id.
    write(QStringLiteral("usr/removed.desktop"), "[Desktop Entry]\nType=Application\nName=Removed\nExec=removed\n");
    write(QStringLiteral("home/removed.desktop"), "[Desktop Entry]\nType=Application\nName=Removed\nHidden=true\n");
    write(QStringLiteral("usr/vendor/tool.desktop"), "[Desktop Entry]\nType=Application\nName=Vendor Tool\n");
    write(QStringLiteral("usr/link.desktop"), "[Desktop Entry]\nType=Link\nName=A Link\nURL=file:///\n");
    write(QStringLiteral("usr/nameless.desktop"), "[Desktop Entry]\nType=Application\nExec=nameless\n");

    using Lookup = std::function<std::optional<DesktopEntry>(DesktopEntryIndex &)>;
    struct Case
    {
        const char *label;
        const char *locale;
        Lookup lookup;
        const char *id; ///< nullptr: nothing found
        const char *name;
    };
    const auto byClass = [](const char *key) {
        return [=](DesktopEntryIndex &i) { return i.findByWindowClass(QString::fromUtf8(key)); };
    };
    const auto byApp
        = [](const char *key) { return [=](DesktopEntryIndex &i) { return i.findByAppId(QString::fromUtf8(key)); }; };
    const auto byProgram
        = [](const char *key) { return [=](DesktopEntryIndex &i) { return i.findByProgram(QString::fromUtf8(key)); }; };
    const Case cases[] = {
        { "StartupWMClass exact", "C", byClass("PlayerMain"), "org.example.Player", "Player" },
        { "StartupWMClass ignoring case", "C", byClass("playermain"), "org.example.Player", "Player" },
        { "file name ignoring case", "C", byClass("ORG.EXAMPLE.PLAYER"), "org.example.Player", "Player" },
        { "language of a country locale", "de_AT.UTF-8", byClass("PlayerMain"), "org.example.Player", "Spieler" },
        { "language with modifier", "sr_RS@latin", byClass("PlayerMain"), "org.example.Player", "Plejer" },
        { "untranslated language", "ko_KR", byClass("PlayerMain"), "org.example.Player", "Player" },
        { "program behind env and a path", "C", byProgram("play-it"), "org.example.Player", "Player" },
        { "user entry wins, escapes decoded", "C", byApp("org.example.Editor.desktop"), "org.example.Editor",
            "My Editor" },
        { "TryExec names the program", "C", byProgram("edit-it"), "org.example.Editor", "My Editor" },
        { "app id by Name", "C", byApp("vendor tool"), "vendor-tool", "Vendor Tool" },
        { "subdirectory id", "C", byClass("vendor-tool"), "vendor-tool", "Vendor Tool" },
        { "hidden by the user", "C", byProgram("removed"), nullptr, nullptr },
        { "not an application", "C", byApp("link"), nullptr, nullptr },
        { "no name", "C", byProgram("nameless"), nullptr, nullptr },
        { "unknown class", "C", byClass("Nope"), nullptr, nullptr },
        { "empty key", "C", byClass(""), nullptr, nullptr },
    };
    for (const Case &row : cases) {
        DesktopEntryIndex index(dirs(), QString::fromUtf8(row.locale));
        const std::optional<DesktopEntry> found = row.lookup(index);
        if (!row.id) {
            EXPECT_FALSE(found.has_value()) << row.label << ": found " << found->id.toStdString();
            continue;
        }
        ASSERT_TRUE(found.has_value()) << row.label;
        EXPECT_EQ(found->id, QString::fromUtf8(row.id)) << row.label;
        EXPECT_EQ(found->name, QString::fromUtf8(row.name)) << row.label;
    }
}

TEST_F(DesktopEntryIndexTest, SeesApplicationsInstalledAfterTheFirstLookup)
{
    write(QStringLiteral("usr/first.desktop"), "[Desktop Entry]\nType=Application\nName=First\n");
    DesktopEntryIndex index(dirs(), QString());
    ASSERT_TRUE(index.findByAppId(QStringLiteral("first")));
    EXPECT_FALSE(index.findByAppId(QStringLiteral("second")));
    // Directory times have a resolution of the file system's clock tick.
    QThread::msleep(20);
    write(QStringLiteral("usr/second.desktop"), "[Desktop Entry]\nType=Application\nName=Second\n");
    EXPECT_TRUE(index.findByAppId(QStringLiteral("second")));
}

} // namespace
} // namespace lumack::platform
