#include "OutboxCrashOperations.h"
#include "outbox/OutboxFile.h"
#include "support/TestFiles.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace lumack::outbox {
namespace {

/// Whether the file's last non-empty line decodes neither as an operation nor as a removal: what
/// a write cut short by the kill leaves behind (the kernel may stop a write between pages).
bool lastLineIsDamaged(const QByteArray &bytes)
{
    const QByteArray trimmed = bytes.trimmed();
    const QByteArray last = trimmed.sliced(trimmed.lastIndexOf('\n') + 1);
    return !last.isEmpty() && !line::decode(last).value && !file::decodeRemovalLine(last);
}

// A child process enqueues without pause (and, in the second mode, drains after every enqueue,
// delivering half the keys and giving up the others) and is killed with SIGKILL at a random
// moment, over and over on the same file. After every kill the file must load with at most its
// last line damaged (the write the kill cut short), and for every key it must hold the operation
// whose enqueue was last reported as returned, or one enqueued after it, unless that operation was
// reported delivered.
TEST(OutboxCrash, EveryReturnedEnqueueSurvivesAKill)
{
    struct Mode
    {
        const char *label;
        QStringList extraArguments;
        int rounds;
    };
    const Mode modes[] = {
        { "enqueues only", {}, 200 },
        { "enqueues and drains", { u"drain"_qs }, 100 },
    };
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE(testing::Message() << "random seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pauseMs(0, 40);
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.label);
        QTemporaryDir root;
        const QString file = root.filePath(u"signals/outbox-pending.jsonl"_qs);
        std::map<QString, long long> lastReportedByKey;
        std::set<long long> reportedDelivered;
        long long next = 0;
        for (int round = 0; round < mode.rounds; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            QProcess child;
            child.start(QStringLiteral(LUMACK_OUTBOX_CRASH_CHILD),
                QStringList { file, QString::number(next) } + mode.extraArguments);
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
                if (line.startsWith("d ")) {
                    reportedDelivered.insert(line.sliced(2).toLongLong());
                    continue;
                }
                ASSERT_EQ(line.toLongLong(), lastReported + 1);
                lastReported = line.toLongLong();
                lastReportedByKey[crashtest::key(lastReported)] = lastReported;
            }

            const file::Content content = file::load(file);
            ASSERT_TRUE(content.readError.isEmpty()) << content.readError.toStdString();
            ASSERT_LE(content.undecodableLines, 1);
            if (content.undecodableLines == 1) {
                ASSERT_TRUE(lastLineIsDamaged(test::readFile(file))) << "only the last write may be cut short";
            }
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
                if (found == inFile.end()) {
                    EXPECT_TRUE(reportedDelivered.contains(number)) << "operation " << number << " was lost";
                    continue;
                }
                EXPECT_GE(found->second, number) << "operation " << number << " was replaced by an older one";
            }
            if (HasFailure())
                return;
            next = highest + 1;
        }
        if (!mode.extraArguments.isEmpty()) {
            EXPECT_FALSE(reportedDelivered.empty()) << "the draining child delivered nothing";
        }
    }
}

} // namespace
} // namespace lumack::outbox
