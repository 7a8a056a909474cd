#include "signals/AtomicFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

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
        const char *problem; // what the failure says, after the root folder
    };
    const Case cases[] = {
        { "target is a non-empty folder", "x/state.json", "x/state.json/inside", "x",
            "cannot replace {root}/x/state.json: Is a directory" },
        { "parent is a regular file", "y/state.json/deeper.json", "y/state.json", "y",
            "cannot create the folder {root}/y/state.json: " },
    };
    for (const Case &c : cases) {
        const QString blocker = path(QString::fromLatin1(c.blocker));
        writeFile(blocker, "in the way");
        const QStringList before = folderEntries(path(QString::fromLatin1(c.watched)));

        QString problem;
        EXPECT_FALSE(replaceFileAtomically(path(QString::fromLatin1(c.target)), "new", &problem)) << c.label;
        EXPECT_TRUE(problem.startsWith(QString::fromLatin1(c.problem).replace(u"{root}"_qs, m_root.path())))
            << c.label << ": " << problem.toStdString();
        EXPECT_EQ(readFile(blocker), "in the way") << c.label;
        EXPECT_EQ(folderEntries(path(QString::fromLatin1(c.watched))), before)
            << c.label << ": a temporary file was left behind";
    }
}

// A full disk fails the write of the bytes; the file size limit fails it the same way, in a test.
TEST_F(AtomicFileTest, AWriteTheDiskRefusesSaysWhyInTheSystemsWords)
{
    const QString file = path(u"state.json"_qs);
    writeFile(file, "old");
    struct rlimit previous
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = previous;
    tiny.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    QString problem;
    const bool replaced = replaceFileAtomically(file, "a content larger than the limit", &problem);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(replaced);
    EXPECT_EQ(problem, u"cannot write "_qs + file + u": "_qs + qt_error_string(EFBIG));
    EXPECT_EQ(readFile(file), "old");
    EXPECT_EQ(folderEntries(m_root.path()), QStringList { u"state.json"_qs });
}

} // namespace
} // namespace lumack::signals
