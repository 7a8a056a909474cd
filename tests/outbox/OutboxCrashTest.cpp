#include "OutboxCrashOperations.h"
#include "outbox/OutboxFile.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

namespace lumack::outbox {
namespace {

// A child process enqueues without pause and is killed with SIGKILL at a random moment, 200 times
// over the same file. After every kill the file must load completely, and for every key it must
// hold the operation whose enqueue was last reported as returned, or the one enqueued after it.
TEST(OutboxCrash, EveryReturnedEnqueueSurvivesAKill)
{
    QTemporaryDir root;
    const QString file = root.filePath(u"signals/outbox-pending.jsonl"_qs);
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseMs(0, 40);

    std::map<QString, long long> lastReportedByKey;
    long long next = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        QProcess child;
        child.start(QStringLiteral(LUMACK_OUTBOX_CRASH_CHILD), { file, QString::number(next) });
        ASSERT_TRUE(child.waitForStarted(10000));
        // Let one enqueue return, then kill the child somewhere in the ones that follow.
        ASSERT_TRUE(child.waitForReadyRead(10000)) << child.readAllStandardError().constData();
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().constData();

        // A line cut short by the kill is not a report: that enqueue counts as unfinished.
        long long lastReported = next - 1;
        const QByteArray reports = child.readAllStandardOutput();
        for (const QByteArray &line : reports.first(reports.lastIndexOf('\n') + 1).split('\n')) {
            if (line.isEmpty())
                continue;
            ASSERT_EQ(line.toLongLong(), lastReported + 1);
            lastReported = line.toLongLong();
            lastReportedByKey[crashtest::key(lastReported)] = lastReported;
        }

        const file::Content content = file::load(file);
        ASSERT_TRUE(content.readError.isEmpty()) << content.readError.toStdString();
        ASSERT_EQ(content.undecodableLines, 0);
        std::map<QString, long long> inFile;
        long long highest = lastReported;
        for (const file::Entry &entry : content.entries) {
            const auto number = crashtest::number(entry.operation);
            ASSERT_TRUE(number) << entry.line.constData();
            EXPECT_EQ(entry.operation.payload, crashtest::payload(*number));
            EXPECT_EQ(entry.operation.kind, crashtest::kind(*number));
            EXPECT_EQ(entry.operation.dedupKey, crashtest::key(*number));
            EXPECT_TRUE(inFile.emplace(entry.operation.dedupKey, *number).second) << "two operations for one key";
            EXPECT_LE(*number, lastReported + 1) << "only the enqueue cut short may be unreported";
            highest = std::max(highest, *number);
        }
        for (const auto &[key, number] : lastReportedByKey) {
            const auto found = inFile.find(key);
            ASSERT_NE(found, inFile.end()) << "operation " << number << " was lost";
            EXPECT_GE(found->second, number) << "operation " << number << " was replaced by an older one";
        }
        if (HasFailure())
            return;
        next = highest + 1;
    }
}

} // namespace
} // namespace lumack::outbox
