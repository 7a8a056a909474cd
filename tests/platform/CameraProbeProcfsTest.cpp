// The camera probe over a device folder of plain files standing in for /dev: the real process
// table with child processes that hold those files open, and hand-made process tables for whose
// processes count.

#include "ChildProcess.h"
#include "XServer.h"

#include "platform/linux/media/CameraProbeProcfs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

namespace lumack::platform {
namespace {

using test::eventually;

class CameraProbeProcfsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString devices = dir.filePath(QStringLiteral("dev"));

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(devices));
        for (const char *name : { "video0", "video1", "media0", "videos" })
            addDevice(QString::fromLatin1(name));
    }

    void addDevice(const QString &name)
    {
        QFile file(QDir(devices).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
    }

    /// A child process that holds `name` of the device folder open (the test itself never opens
    /// it) until it is ended.
    std::unique_ptr<QProcess> holdOpen(const QString &name)
    {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral("sh"),
            { QStringLiteral("-c"), QStringLiteral("exec sleep 600 < \"$0\""), QDir(devices).filePath(name) });
        EXPECT_TRUE(process->waitForStarted()) << name.toStdString();
        const QString link = QStringLiteral("/proc/%1/fd/0").arg(process->processId());
        EXPECT_TRUE(eventually([&] { return QFile::symLinkTarget(link).endsWith(u'/' + name); }))
            << "the child does not hold " << name.toStdString();
        return process;
    }

    CameraProbeProcfs::Sources sources() const { return { devices, QStringLiteral("/proc"), ::getuid() }; }
};

TEST_F(CameraProbeProcfsTest, InUseWhileAProcessHoldsAVideoDeviceOpen)
{
    CameraProbeProcfs probe(sources());
    EXPECT_FALSE(probe.isCameraInUse());

    auto other = holdOpen(QStringLiteral("media0"));
    auto lookalike = holdOpen(QStringLiteral("videos"));
    EXPECT_FALSE(probe.isCameraInUse()) << "a file in the folder that is no video device counted";

    auto camera = holdOpen(QStringLiteral("video1"));
    EXPECT_TRUE(probe.isCameraInUse());
    EXPECT_TRUE(probe.isCameraInUse()) << "the answer of the last reading was not kept";

    // The holder's files are closed when it ends, which the watch sees like a close.
    camera->kill();
    camera->waitForFinished();
    EXPECT_FALSE(probe.isCameraInUse());

    // A camera plugged in after the probe started.
    addDevice(QStringLiteral("video7"));
    EXPECT_FALSE(probe.isCameraInUse());
    auto plugged = holdOpen(QStringLiteral("video7"));
    EXPECT_TRUE(probe.isCameraInUse()) << "a device that appeared later was not watched";

    for (auto *process : { other.get(), lookalike.get(), plugged.get() })
        test::endProcess(*process);
    EXPECT_FALSE(probe.isCameraInUse());
}

TEST_F(CameraProbeProcfsTest, ADeviceHeldBeforeTheFirstQuestionCounts)
{
    auto camera = holdOpen(QStringLiteral("video0"));
    CameraProbeProcfs probe(sources());
    EXPECT_TRUE(probe.isCameraInUse());
    test::endProcess(*camera);
    EXPECT_FALSE(probe.isCameraInUse());
}

TEST_F(CameraProbeProcfsTest, OnlyProcessesOfThisUserHoldingAVideoDeviceCount)
{
    const QString video0 = QDir(devices).canonicalPath() + QStringLiteral("/video0");
    struct Row
    {
        const char *name;
        QStringList links; // the open files of one process
        bool sameUser;
        bool expected;
    };
    const Row rows[] = {
        { "this user's process holds video0", { QStringLiteral("socket:[17]"), video0 }, true, true },
        { "another user's process holds video0", { video0 }, false, false },
        { "a name that only begins like the device", { video0 + QStringLiteral("1") }, true, false },
        { "a device node removed while held", { video0 + QStringLiteral(" (deleted)") }, true, false },
        { "video0 of another folder", { QStringLiteral("/elsewhere/video0") }, true, false },
        { "pipes, sockets and a non-video device",
            { QStringLiteral("pipe:[3]"), QStringLiteral("anon_inode:[eventfd]"),
                QDir(devices).filePath(u"media0"_qs) },
            true, false },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir proc;
        // Entries that are no process: skipped without harm.
        ASSERT_TRUE(QDir(proc.path()).mkpath(QStringLiteral("self/fd")));
        ASSERT_TRUE(QFile::link(video0, proc.filePath(QStringLiteral("self/fd/3"))));
        ASSERT_TRUE(QDir(proc.path()).mkpath(QStringLiteral("77")));
        ASSERT_TRUE(QDir(proc.path()).mkpath(QStringLiteral("4242/fd")));
        for (int fd = 0; fd < row.links.size(); ++fd)
            ASSERT_TRUE(QFile::link(row.links[fd], proc.filePath(QStringLiteral("4242/fd/%1").arg(fd))));

        const uid_t user = row.sameUser ? ::getuid() : ::getuid() + 1;
        CameraProbeProcfs probe({ devices, proc.path(), user });
        EXPECT_EQ(probe.isCameraInUse(), row.expected);
        EXPECT_EQ(probe.scanNow(), row.expected);
    }
}

} // namespace
} // namespace lumack::platform
