#include "platform/linux/desktop/LoginItemsXdgAutostart.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <cerrno>

namespace lumack::platform {
namespace {

const QString kId = QStringLiteral("app.lumack.desktop");
const QString kExecutable = QStringLiteral("/opt/My Apps/lumack");

/// A user's config home and one system config folder, both empty, in a temporary folder.
class AutostartTest : public ::testing::Test
{
protected:
    XdgPlaces places() const
    {
        XdgPlaces p;
        p.configHome = m_dir.filePath(QStringLiteral("home"));
        p.configDirs = { m_dir.filePath(QStringLiteral("missing")), m_dir.filePath(QStringLiteral("system")) };
        return p;
    }
    QString userEntry() const
    {
        return m_dir.filePath(QStringLiteral("home/autostart/") + kId + QStringLiteral(".desktop"));
    }
    QString systemEntry() const
    {
        return m_dir.filePath(QStringLiteral("system/autostart/") + kId + QStringLiteral(".desktop"));
    }

    LoginItemsXdgAutostart items() const { return { kId, QStringLiteral("Lumack"), kExecutable, places() }; }

    QTemporaryDir m_dir;
};

TEST_F(AutostartTest, RegisteringWritesAnEntryThatStartsTheProgramAndUnregisteringRemovesIt)
{
    LoginItemsXdgAutostart autostart = items();
    EXPECT_EQ(autostart.userEntryPath(), userEntry());
    EXPECT_EQ(autostart.status(), LoginItemStatus::NotRegistered);

    QString error;
    ASSERT_TRUE(autostart.registerApplication(&error)) << error.toStdString();
    EXPECT_EQ(autostart.status(), LoginItemStatus::Enabled);
    EXPECT_EQ(desktopEntryValue(userEntry(), QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(desktopEntryValue(userEntry(), QStringLiteral("Exec")), QStringLiteral("\"/opt/My Apps/lumack\""));
    EXPECT_EQ(test::folderEntries(QFileInfo(userEntry()).path()), QStringList { kId + QStringLiteral(".desktop") })
        << "no temporary file is left beside the entry";

    ASSERT_TRUE(autostart.unregisterApplication(&error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(userEntry()));
    EXPECT_EQ(autostart.status(), LoginItemStatus::NotRegistered);
    EXPECT_TRUE(autostart.unregisterApplication(&error)) << "nothing left to remove is no failure";
}

TEST_F(AutostartTest, TheUsersEntryWherePresentDecidesElseTheSystemOne)
{
    struct Case
    {
        const char *label;
        std::optional<QByteArray> user;
        std::optional<QByteArray> system;
        LoginItemStatus status;
    };
    const QByteArray plain = "[Desktop Entry]\nType=Application\nName=Lumack\nExec=lumack\n";
    const Case cases[] = {
        { "no entry", {}, {}, LoginItemStatus::NotRegistered },
        { "the user's entry", plain, {}, LoginItemStatus::Enabled },
        { "the user's entry hidden", plain + "Hidden=true\n", {}, LoginItemStatus::NotRegistered },
        { "the user's entry switched off in GNOME's way", plain + "X-GNOME-Autostart-enabled=false\n", {},
            LoginItemStatus::NotRegistered },
        { "Hidden in another group counts for nothing", plain + "[Desktop Action quit]\nHidden=true\n", {},
            LoginItemStatus::Enabled },
        { "a package's entry alone", {}, plain, LoginItemStatus::Enabled },
        { "a package's entry hidden by the user's", "[Desktop Entry]\nHidden=True\n", plain,
            LoginItemStatus::NotRegistered },
        { "a package's entry that is hidden itself", {}, plain + "Hidden=true\n", LoginItemStatus::NotRegistered },
    };
    for (const Case &c : cases) {
        QFile::remove(userEntry());
        QFile::remove(systemEntry());
        if (c.user)
            test::writeFile(userEntry(), *c.user);
        if (c.system)
            test::writeFile(systemEntry(), *c.system);
        EXPECT_EQ(items().status(), c.status) << c.label;
    }
}

TEST_F(AutostartTest, UnregisteringHidesAPackagesEntryInsteadOfRemovingTheUsersOnly)
{
    test::writeFile(systemEntry(), "[Desktop Entry]\nType=Application\nName=Lumack\nExec=/usr/bin/lumack\n");
    LoginItemsXdgAutostart autostart = items();
    ASSERT_EQ(autostart.status(), LoginItemStatus::Enabled);

    QString error;
    ASSERT_TRUE(autostart.unregisterApplication(&error)) << error.toStdString();
    EXPECT_EQ(desktopEntryValue(userEntry(), QStringLiteral("Hidden")), QStringLiteral("true"));
    EXPECT_EQ(autostart.status(), LoginItemStatus::NotRegistered);
    EXPECT_TRUE(QFile::exists(systemEntry()));

    ASSERT_TRUE(autostart.registerApplication(&error)) << error.toStdString();
    EXPECT_EQ(autostart.status(), LoginItemStatus::Enabled) << "registering replaces the hiding entry";
}

TEST_F(AutostartTest, AChangeTheFileSystemRefusesFailsWithItsText)
{
    LoginItemsXdgAutostart autostart = items();
    QString error;

    // A file where the autostart folder belongs: neither the folder nor the entry can be made.
    test::writeFile(m_dir.filePath(QStringLiteral("home/autostart")), "not a folder");
    EXPECT_FALSE(autostart.registerApplication(&error));
    EXPECT_EQ(error, qt_error_string(ENOTDIR));
    EXPECT_EQ(autostart.status(), LoginItemStatus::NotRegistered);
    QFile::remove(m_dir.filePath(QStringLiteral("home/autostart")));

    // A folder, with something in it, where the entry belongs: it cannot be removed.
    test::writeFile(userEntry() + QStringLiteral("/inside"), "x");
    error.clear();
    EXPECT_FALSE(autostart.unregisterApplication(&error));
    EXPECT_EQ(error, qt_error_string(EISDIR));
    EXPECT_FALSE(autostart.registerApplication(&error)) << "nor replaced";
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace lumack::platform
