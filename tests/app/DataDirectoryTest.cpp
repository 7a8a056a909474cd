#include "app/DataDirectory.h"

#include <QDir>

#include <gtest/gtest.h>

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

} // namespace
} // namespace lumack::app
