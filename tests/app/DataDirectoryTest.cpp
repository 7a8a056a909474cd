#include "app/DataDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumack::app {
namespace {

TEST(DataDirectory, OptionThenEnvironmentThenDataHomeThenTemporaryFolder)
{
    struct Case
    {
        const char *label;
        const char *option;
        const char *environment;
        const char *dataHome;
        QString root;
    };
    const QString current = QDir::currentPath();
    const Case cases[] = {
        { "option wins", "/srv/a", "/srv/b", "/home/u/.local/share", u"/srv/a"_qs },
        { "environment next", "", "/srv/b", "/home/u/.local/share", u"/srv/b"_qs },
        { "data home next", "", "", "/home/u/.local/share", u"/home/u/.local/share/Lumack"_qs },
        { "temporary folder last", "", "", "", u"/tmp/Lumack"_qs },
        { "relative option", "state/../mine/", "", "", current + u"/mine"_qs },
        { "relative environment", "", "./env", "/x", current + u"/env"_qs },
    };
    for (const Case &c : cases) {
        const auto data = DataDirectory::resolve(
            QString::fromUtf8(c.option), QString::fromUtf8(c.environment), QString::fromUtf8(c.dataHome), u"/tmp"_qs);
        EXPECT_EQ(data.root(), c.root) << c.label;
    }
}

/// The permission bits of `path`; -1 when it does not exist.
int modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

TEST(DataDirectory, PreparedFoldersAreTheOwnersOnlyUnlessTheUserNamedAnExistingOne)
{
    struct Case
    {
        const char *label;
        bool namedByUser;
        int existingMode; ///< -1: the folder does not exist yet
        int rootMode;
    };
    const Case cases[] = {
        { "default folder, new", false, -1, 0700 },
        { "default folder of an earlier run", false, 0755, 0700 },
        { "named folder, new", true, -1, 0700 },
        { "named folder that exists keeps its mode", true, 0750, 0750 },
    };
    const mode_t previousMask = ::umask(022);
    for (const Case &c : cases) {
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString root = home.filePath(u"share/Lumack"_qs);
        if (c.existingMode >= 0) {
            ASSERT_TRUE(QDir().mkpath(root + u"/signals"_qs));
            ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), mode_t(c.existingMode)), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(root + u"/signals"_qs).constData(), 0755), 0);
        }
        const DataDirectory data = c.namedByUser
            ? DataDirectory::resolve(root, {}, {}, u"/tmp"_qs)
            : DataDirectory::resolve({}, {}, home.filePath(u"share"_qs), u"/tmp"_qs);
        QString problem;
        ASSERT_TRUE(data.prepare(&problem)) << c.label << ": " << problem.toStdString();
        EXPECT_EQ(modeOf(root), c.rootMode) << c.label;
        EXPECT_EQ(modeOf(data.signalsFolder()), 0700) << c.label;
    }
    ::umask(previousMask);
}

TEST(DataDirectory, PrepareSaysWhichFolderCannotBeMade)
{
    QTemporaryDir home;
    QFile blocker(home.filePath(u"plain"_qs));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    QString problem;
    EXPECT_FALSE(DataDirectory::resolve(home.filePath(u"plain/Lumack"_qs), {}, {}, {}).prepare(&problem));
    EXPECT_TRUE(problem.contains(home.filePath(u"plain/Lumack"_qs))) << problem.toStdString();
}

} // namespace
} // namespace lumack::app
