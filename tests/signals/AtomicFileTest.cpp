#include "signals/AtomicFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lumack::signals {
namespace {

using test::folderEntries;
using test::readFile;
using test::writeFile;

class AtomicFileTest : public ::testing::Test
{
protected:
    QString path(const QString &relative) const { return m_root.filePath(relative); }

    QTemporaryDir m_root;
};

TEST_F(AtomicFileTest, EachWriteLeavesExactlyTheNewBytesAndNoTemporaryFile)
{
    const QString file = path(u"a/b/c/state.json"_qs);
    const QByteArray contents[] = { "a first, rather long content\nwith two lines", "short", "", "again" };
    for (const QByteArray &content : contents) {
        ASSERT_TRUE(replaceFileAtomically(file, content)) << content.constData();
        EXPECT_EQ(readFile(file), content);
        EXPECT_EQ(folderEntries(path(u"a/b/c"_qs)), QStringList { u"state.json"_qs }) << content.constData();
    }
}

TEST_F(AtomicFileTest, RecreatesTheFolderWhenItWasDeletedBetweenWrites)
{
    const QString file = path(u"signals/state.json"_qs);
    ASSERT_TRUE(replaceFileAtomically(file, "one"));
    ASSERT_TRUE(QDir(path(u"signals"_qs)).removeRecursively());
    ASSERT_TRUE(replaceFileAtomically(file, "two"));
    EXPECT_EQ(readFile(file), "two");
}

TEST_F(AtomicFileTest, AFailedWriteChangesNothing)
{
    struct Case
    {
        const char *label;
        const char *target; // the path written
        const char *blocker; // a file made beforehand that stands in the way
        const char *watched; // where a temporary file would be left
    };
    const Case cases[] = {
        { "target is a non-empty folder", "x/state.json", "x/state.json/inside", "x" },
        { "parent is a regular file", "y/state.json/deeper.json", "y/state.json", "y" },
    };
    for (const Case &c : cases) {
        const QString blocker = path(QString::fromLatin1(c.blocker));
        writeFile(blocker, "in the way");
        const QStringList before = folderEntries(path(QString::fromLatin1(c.watched)));

        EXPECT_FALSE(replaceFileAtomically(path(QString::fromLatin1(c.target)), "new")) << c.label;
        EXPECT_EQ(readFile(blocker), "in the way") << c.label;
        EXPECT_EQ(folderEntries(path(QString::fromLatin1(c.watched))), before)
            << c.label << ": a temporary file was left behind";
    }
}

} // namespace
} // namespace lumack::signals
