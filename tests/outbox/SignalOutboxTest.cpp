#include "outbox/SignalOutbox.h"
#include "outbox/OutboxFile.h"
#include "signals/Tasks.h"
#include "support/FakeOutboxTransport.h"
#include "support/FakeSleeper.h"
#include "support/TaskRunner.h"
#include "support/TestFiles.h"
#include "support/TickBuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <memory>

namespace lumack::outbox {
namespace {

using test::at;
using test::FakeOutboxTransport;
using test::FakeSleeper;
using test::readFile;
using test::writeFile;
using Kind = OutboxOperation::Kind;
using Outcome = FakeOutboxTransport::Outcome;

OutboxOperation operation(Kind kind, const char *dedupKey, const char *payload = "{\"row\":1}")
{
    return { QUuid::createUuid(), kind, QString::fromLatin1(dedupKey), QByteArray(payload),
        at("2025-03-01T09:15:00Z") };
}

/// The pending file's text for these operations, in this order.
QByteArray fileText(const QList<OutboxOperation> &operations)
{
    QByteArrayList lines;
    for (const OutboxOperation &queued : operations)
        lines.append(line::encode(queued));
    return lines.join('\n');
}

class SignalOutboxTest : public ::testing::Test
{
protected:
    QString file() const { return m_root.filePath(u"Lumack/signals/outbox-pending.jsonl"_qs); }

    /// The queue the pending file stands for, as the next start reads it.
    QList<OutboxOperation> queueInFile() const
    {
        QList<OutboxOperation> operations;
        for (const file::Entry &entry : file::load(file()).entries)
            operations.append(entry.operation);
        return operations;
    }

    std::unique_ptr<SignalOutbox> makeOutbox()
    {
        return std::make_unique<SignalOutbox>(file(), m_transport, SignalOutbox::liveBackoff(), m_sleeper.function());
    }

    QTemporaryDir m_root;
    FakeOutboxTransport m_transport;
    FakeSleeper m_sleeper;
};

TEST_F(SignalOutboxTest, ANewerOperationOfTheSameKindAndKeyReplacesTheQueuedOneAtTheBack)
{
    const auto outbox = makeOutbox();
    const auto a = operation(Kind::TimelineEvent, "K");
    const auto b = operation(Kind::ComputerSession, "K");
    const auto c = operation(Kind::TimelineEvent, "K");
    const auto d = operation(Kind::TimelineEvent, "L");
    const auto e = operation(Kind::ComputerSession, "K");

    struct Step
    {
        const OutboxOperation &enqueued;
        QList<OutboxOperation> queue;
    };
    const Step steps[] = {
        { a, { a } },
        { b, { a, b } },
        { c, { b, c } },
        { d, { b, c, d } },
        { e, { c, d, e } },
    };
    for (const Step &step : steps) {
        outbox->enqueue(step.enqueued);
        EXPECT_EQ(outbox->pending(), step.queue) << "after enqueuing " << line::encode(step.enqueued).constData();
        EXPECT_EQ(queueInFile(), step.queue);
    }
    EXPECT_EQ(makeOutbox()->pending(), (QList<OutboxOperation> { c, d, e })) << "the queue survives a restart";
}

TEST_F(SignalOutboxTest, LoadingSkipsWhatDoesNotDecodeAndTheNextRewriteDropsIt)
{
    const auto a = operation(Kind::TimelineEvent, "A");
    const auto b = operation(Kind::ComputerSession, "B");
    const QByteArray lineA = line::encode(a);
    const QByteArray lineB = line::encode(b);
    const auto damaged
        = [&](const char *from, QByteArrayView to) { return QByteArray(lineB).replace(from, to.toByteArray()); };

    struct Case
    {
        const char *label;
        QByteArray content;
        QList<OutboxOperation> loaded;
    };
    const Case cases[] = {
        { "not JSON in the middle", lineA + "\n{\"id\":\n" + lineB, { a, b } },
        { "a missing key", lineA + "\n" + damaged("\"dedupKey\":\"B\",", ""), { a } },
        { "a wrong type", damaged("\"dedupKey\":\"B\"", "\"dedupKey\":7") + "\n" + lineA, { a } },
        { "invalid Base64", lineA + "\n" + damaged("\"payload\":\"", "\"payload\":\"*"), { a } },
        { "a fractional instant", lineA + "\n" + damaged(":15:00Z", ":15:00.5Z"), { a } },
        { "an unknown kind", lineA + "\n" + damaged("computerSession", "meeting"), { a } },
        { "bytes that are not UTF-8", lineA + "\n" + damaged("\"dedupKey\":\"B", "\"dedupKey\":\"\xff\xfe"), { a } },
        { "an empty file", QByteArray(), {} },
        { "a trailing line feed", lineA + "\n" + lineB + "\n", { a, b } },
        { "empty lines and a carriage return", "\n\n" + lineA + "\r\n\n" + lineB, { a, b } },
    };
    for (const Case &c : cases) {
        writeFile(file(), c.content);
        const auto outbox = makeOutbox();
        EXPECT_EQ(outbox->pending(), c.loaded) << c.label;
        EXPECT_EQ(readFile(file()), c.content) << c.label << ": loading must not write";

        const auto next = operation(Kind::TimelineEvent, "next");
        outbox->enqueue(next);
        EXPECT_EQ(file::load(file()).entries.size(), c.loaded.size() + 1) << c.label;
        EXPECT_EQ(makeOutbox()->pending(), c.loaded + QList<OutboxOperation> { next }) << c.label;
        EXPECT_TRUE(readFile(file()).endsWith(line::encode(next))) << c.label;
    }
}

TEST_F(SignalOutboxTest, FileSystemTroubleNeverCostsTheQueue)
{
    // A file where its folder should be: nothing can be read or written there.
    writeFile(m_root.filePath(u"Lumack/signals"_qs), "not a folder");
    auto outbox = makeOutbox();
    EXPECT_TRUE(outbox->pending().isEmpty());
    const auto a = operation(Kind::TimelineEvent, "A");
    outbox->enqueue(a);
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_EQ(outbox->pending(), QList<OutboxOperation> { a }) << "the in-memory queue stays authoritative";

    // The whole data folder deleted while running: the next rewrite recreates it with every operation.
    ASSERT_TRUE(QDir(m_root.filePath(u"Lumack"_qs)).removeRecursively());
    const auto b = operation(Kind::ComputerSession, "B");
    outbox->enqueue(b);
    EXPECT_EQ(readFile(file()), fileText({ a, b }));
}

TEST_F(SignalOutboxTest, AFileThatCannotBeReadIsSetAsideAndNeverOverwritten)
{
    const QString folder = QFileInfo(file()).absolutePath();
    struct Case
    {
        const char *label;
        std::function<void()> craft;
        std::function<bool(const QFileInfo &)> isTheCraftedOne;
    };
    // Reading fails for every user, root included: a folder in the file's place, and a link to a
    // file whose every read is an I/O error.
    const Case cases[] = {
        { "a folder in its place", [&] { writeFile(file() + u"/kept"_qs, "what the folder held"); },
            [](const QFileInfo &info) {
                return info.isDir() && readFile(info.filePath() + u"/kept"_qs) == "what the folder held";
            } },
        { "a file whose reads fail with an I/O error",
            [&] {
                QDir().mkpath(folder);
                ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, file()));
            },
            [](const QFileInfo &info) { return info.isSymLink() && info.symLinkTarget() == u"/proc/self/mem"_qs; } },
        // Never read to their end: what has none, what waits for a writer, what is larger than any
        // outbox the program writes.
        { "a link to an endless device",
            [&] {
                QDir().mkpath(folder);
                ASSERT_TRUE(QFile::link(u"/dev/zero"_qs, file()));
            },
            [](const QFileInfo &info) { return info.isSymLink() && info.symLinkTarget() == u"/dev/zero"_qs; } },
        { "a FIFO",
            [&] {
                QDir().mkpath(folder);
                ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
            },
            [](const QFileInfo &info) { return !info.isFile() && !info.isDir() && info.exists(); } },
        { "a file larger than an outbox can be",
            [&] {
                QDir().mkpath(folder);
                QFile huge(file());
                ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(file::kMaxFileBytes + 1));
            },
            [](const QFileInfo &info) { return info.isFile() && info.size() == file::kMaxFileBytes + 1; } },
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        // Twice within the same second: the second one set aside must not replace the first.
        for (int round = 0; round < 2; ++round) {
            QFile::remove(file());
            c.craft();
            ASSERT_FALSE(file::load(file()).readError.isEmpty()) << c.label << ": the fixture can be read";
            const auto outbox = makeOutbox();
            EXPECT_TRUE(outbox->pending().isEmpty()) << c.label;
            const auto a = operation(Kind::TimelineEvent, "A");
            outbox->enqueue(a);
            EXPECT_EQ(readFile(file()), fileText({ a })) << c.label;
        }
        QStringList setAside;
        for (const QString &name : test::folderEntries(folder)) {
            if (name != QFileInfo(file()).fileName())
                setAside.append(folder + u'/' + name);
        }
        ASSERT_EQ(setAside.size(), 2) << c.label << ": " << test::folderEntries(folder).join(u' ').toStdString();
        for (const QString &path : setAside) {
            EXPECT_TRUE(QFileInfo(path).fileName().startsWith(u"outbox-pending.unreadable-")) << c.label;
            EXPECT_TRUE(path.endsWith(u".jsonl")) << c.label;
            EXPECT_TRUE(c.isTheCraftedOne(QFileInfo(path))) << c.label << ": " << path.toStdString();
        }
    }
}

TEST_F(SignalOutboxTest, TemporaryFilesOfKilledWritesAreRemovedAtStart)
{
    const QString folder = QFileInfo(file()).absolutePath();
    const auto a = operation(Kind::TimelineEvent, "A");
    writeFile(file(), line::encode(a));
    const QStringList abandoned { u".outbox-pending.jsonl.Ab12Zz"_qs, u".outbox-pending.jsonl.000000"_qs };
    const QStringList others { u".outbox-pending.jsonl.toolong1"_qs, u".outbox-pending.jsonl.ab-12z"_qs,
        u"outbox-pending.jsonl.Ab12Zz"_qs, u".usage-session-journal.json.Ab12Zz"_qs, u".other.jsonl.Ab12Zz"_qs };
    for (const QString &name : abandoned + others)
        writeFile(folder + u'/' + name, "{\"id\":");

    const auto outbox = makeOutbox();

    EXPECT_EQ(outbox->pending(), QList<OutboxOperation> { a });
    QStringList expected = others + QStringList { u"outbox-pending.jsonl"_qs };
    expected.sort();
    EXPECT_EQ(test::folderEntries(folder), expected);
}

TEST_F(SignalOutboxTest, DrainDeliversInQueueOrderOneAtATimeAndLeavesAnEmptyFile)
{
    const auto outbox = makeOutbox();
    const QList<OutboxOperation> queued { operation(Kind::TimelineEvent, "A"), operation(Kind::ComputerSession, "B"),
        operation(Kind::TimelineEvent, "C") };
    for (const auto &each : queued)
        outbox->enqueue(each);

    QCoro::waitFor(outbox->drain());

    EXPECT_EQ(m_transport.delivered(), queued);
    EXPECT_EQ(m_transport.mostInFlight(), 1);
    EXPECT_TRUE(m_sleeper.waits().empty());
    EXPECT_TRUE(outbox->pending().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file()));
    EXPECT_EQ(readFile(file()), QByteArray());
    EXPECT_FALSE(outbox->isDraining());
}

TEST_F(SignalOutboxTest, WhenEverythingFailsEachOperationGetsItsSixTriesAndTheQueueStays)
{
    const auto outbox = makeOutbox();
    const auto a = operation(Kind::TimelineEvent, "A");
    const auto b = operation(Kind::TimelineEvent, "B");
    outbox->enqueue(a);
    outbox->enqueue(b);
    m_transport.failAlways(true);

    QCoro::waitFor(outbox->drain());

    EXPECT_EQ(m_transport.calls(), QList<OutboxOperation>(6, a) + QList<OutboxOperation>(6, b))
        << "a head given up on moves behind the others, and the drain ends once it is the head again";
    EXPECT_EQ(m_sleeper.waits(), (std::vector<double> { 2, 5, 15, 60, 300, 2, 5, 15, 60, 300 }));
    EXPECT_EQ(outbox->pending(), (QList<OutboxOperation> { a, b }));
    EXPECT_EQ(queueInFile(), (QList<OutboxOperation> { a, b }));
    EXPECT_FALSE(outbox->isDraining());

    m_transport.failAlways(false);
    QCoro::waitFor(outbox->drain());
    EXPECT_EQ(m_transport.delivered(), (QList<OutboxOperation> { a, b })) << "the next drain starts over";
}

TEST_F(SignalOutboxTest, AnOperationRefusedForGoodMovesBehindTheOthersWhichAreDelivered)
{
    const auto x = operation(Kind::ComputerSession, "X");
    const auto y = operation(Kind::TimelineEvent, "Y");
    const auto z = operation(Kind::ComputerSession, "Z");
    // X's line as another writer may have left it: other key order, so only a kept line reads the same.
    QJsonObject reordered = QJsonDocument::fromJson(line::encode(x)).object();
    const QByteArray lineX = QByteArray("{\"payload\":\"") + reordered.value(u"payload").toString().toLatin1()
        + "\",\"kind\":\"computerSession\",\"id\":\"" + reordered.value(u"id").toString().toLatin1()
        + "\",\"enqueuedAt\":\"2025-03-01T09:15:00Z\",\"dedupKey\":\"X\"}";
    writeFile(file(), lineX + "\n" + line::encode(y) + "\n" + line::encode(z));
    const auto outbox = makeOutbox();
    ASSERT_EQ(outbox->pending(), (QList<OutboxOperation> { x, y, z }));
    m_transport.refuse(u"X"_qs);

    QCoro::waitFor(outbox->drain());

    EXPECT_EQ(m_transport.delivered(), (QList<OutboxOperation> { y, z }));
    EXPECT_EQ(m_transport.calls(), (QList<OutboxOperation>(6, x) + QList<OutboxOperation> { y, z }));
    EXPECT_EQ(outbox->pending(), QList<OutboxOperation> { x }) << "never dropped";
    const file::Content kept = file::load(file());
    ASSERT_EQ(kept.entries.size(), 1);
    EXPECT_EQ(kept.entries.first().line, lineX) << "its line is kept byte for byte";
    EXPECT_FALSE(outbox->isDraining());

    // Later operations are not held up either: the refused one waits behind them.
    const auto w = operation(Kind::TimelineEvent, "W");
    outbox->enqueue(w);
    QCoro::waitFor(outbox->drain());
    EXPECT_EQ(m_transport.delivered(), (QList<OutboxOperation> { y, z, w }));
    EXPECT_EQ(outbox->pending(), QList<OutboxOperation> { x });
    EXPECT_EQ(makeOutbox()->pending(), QList<OutboxOperation> { x }) << "and it survives a restart";
}

TEST_F(SignalOutboxTest, ASuccessRestartsTheAttemptCount)
{
    struct Case
    {
        const char *label;
        QList<Outcome> script;
        int callsForB;
        std::vector<double> waits;
        bool bDelivered;
    };
    const Case cases[] = {
        { "both succeed at the third try",
            { Outcome::Fail, Outcome::Fail, Outcome::Deliver, Outcome::Fail, Outcome::Fail, Outcome::Deliver }, 3,
            { 2, 5, 2, 5 }, true },
        { "the second one uses up a full set of retries",
            { Outcome::Fail, Outcome::Fail, Outcome::Deliver, Outcome::Fail, Outcome::Fail, Outcome::Fail,
                Outcome::Fail, Outcome::Fail, Outcome::Fail },
            6, { 2, 5, 2, 5, 15, 60, 300 }, false },
    };
    for (const Case &c : cases) {
        FakeOutboxTransport transport;
        FakeSleeper sleeper;
        QDir(m_root.path()).removeRecursively();
        SignalOutbox outbox(file(), transport, SignalOutbox::liveBackoff(), sleeper.function());
        const auto a = operation(Kind::ComputerSession, "A");
        const auto b = operation(Kind::ComputerSession, "B");
        outbox.enqueue(a);
        outbox.enqueue(b);
        transport.script(c.script);

        QCoro::waitFor(outbox.drain());

        EXPECT_EQ(transport.calls(), QList<OutboxOperation>(3, a) + QList<OutboxOperation>(c.callsForB, b)) << c.label;
        EXPECT_EQ(sleeper.waits(), c.waits) << c.label;
        EXPECT_EQ(outbox.pending(), c.bDelivered ? QList<OutboxOperation> {} : QList<OutboxOperation> { b }) << c.label;
        EXPECT_EQ(queueInFile(), outbox.pending()) << c.label;
    }
}

TEST_F(SignalOutboxTest, AnOperationEnqueuedDuringTheHeadsDeliveryIsDeliveredInTheSameDrain)
{
    const auto outbox = makeOutbox();
    const auto first = operation(Kind::ComputerSession, "S", "{\"is_active\":true}");
    const auto final = operation(Kind::ComputerSession, "S", "{\"is_active\":false}");
    outbox->enqueue(first);
    m_transport.hold();

    auto running = outbox->drain();
    ASSERT_EQ(m_transport.calls(), QList<OutboxOperation> { first });
    EXPECT_TRUE(outbox->isDraining());

    outbox->enqueue(final);
    EXPECT_EQ(outbox->pending(), QList<OutboxOperation> { final });
    EXPECT_EQ(queueInFile(), QList<OutboxOperation> { final });

    auto second = outbox->drain();
    EXPECT_TRUE(second.isReady()) << "a drain while one runs returns at once";
    EXPECT_EQ(m_transport.calls().size(), 1) << "a drain while one runs delivers nothing";

    m_transport.release();
    QCoro::waitFor(running);
    QCoro::waitFor(second);

    EXPECT_EQ(m_transport.delivered(), (QList<OutboxOperation> { first, final }));
    EXPECT_EQ(m_transport.mostInFlight(), 1);
    EXPECT_TRUE(outbox->pending().isEmpty());
    EXPECT_EQ(readFile(file()), QByteArray());
    EXPECT_FALSE(outbox->isDraining());
}

TEST_F(SignalOutboxTest, ADrainKeepsTheBackoffAndSleeperItStartedWith)
{
    const auto outbox = makeOutbox();
    outbox->enqueue(operation(Kind::TimelineEvent, "A"));
    m_transport.failAlways(true);
    FakeSleeper later;
    m_sleeper.onSleep = [&] {
        outbox->setBackoff({ 7 });
        outbox->setSleeper(later.function());
    };

    QCoro::waitFor(outbox->drain());
    EXPECT_EQ(m_sleeper.waits(), (std::vector<double> { 2, 5, 15, 60, 300 }));
    EXPECT_TRUE(later.waits().empty());
    EXPECT_EQ(m_transport.calls().size(), 6);

    QCoro::waitFor(outbox->drain());
    EXPECT_EQ(later.waits(), std::vector<double> { 7 });
    EXPECT_EQ(m_transport.calls().size(), 8);
}

TEST_F(SignalOutboxTest, DestroyingTheOutboxWhileADeliveryIsPendingEndsTheDrainQuietly)
{
    auto outbox = makeOutbox();
    outbox->enqueue(operation(Kind::TimelineEvent, "A"));
    const QByteArray before = readFile(file());
    m_transport.hold();
    auto running = outbox->drain();
    outbox.reset();

    m_transport.release();
    QCoro::waitFor(running);
    EXPECT_EQ(m_transport.delivered().size(), 1);
    EXPECT_EQ(readFile(file()), before) << "a drain without its outbox must not touch the file";
}

TEST(SignalOutboxLiveSleeper, SuspendsOnTheEventLoop)
{
    QElapsedTimer elapsed;
    elapsed.start();
    bool otherWorkRan = false;
    QTimer::singleShot(0, [&] { otherWorkRan = true; });
    QCoro::waitFor(SignalOutbox::sleepOnEventLoop(0.05));
    EXPECT_GE(elapsed.elapsed(), 40);
    EXPECT_TRUE(otherWorkRan);

    elapsed.restart();
    QCoro::waitFor(SignalOutbox::sleepOnEventLoop(-1));
    QCoro::waitFor(SignalOutbox::sleepOnEventLoop(std::nan("")));
    EXPECT_LT(elapsed.elapsed(), 1000);
}

TEST_F(SignalOutboxTest, WhenIdleWaitsForDeliveryAndGivesUpAtItsTimeout)
{
    struct Case
    {
        const char *label;
        bool failAlways;
        int releaseAfterMs; ///< -1: the held delivery is not released within the timeout
        bool expectIdle;
        qsizetype expectPending;
    };
    const Case cases[] = {
        { "a held delivery that finishes in time", false, 50, true, 0 },
        { "a held delivery still running at the timeout", false, -1, false, 1 },
        { "a transport that refuses everything", true, 0, false, 1 },
    };
    for (const Case &row : cases) {
        FakeOutboxTransport transport;
        transport.failAlways(row.failAlways);
        if (!row.failAlways)
            transport.hold();
        SignalOutbox outbox(m_root.filePath(QString::fromLatin1(row.label)), transport, { 1 }, m_sleeper.function());
        // Handed over from the event loop just before the wait, as the engine hands over its records.
        tasks::runOnMainThread(&outbox, [&outbox] { outbox.enqueue(operation(Kind::TimelineEvent, "K")); });
        if (row.releaseAfterMs >= 0)
            QTimer::singleShot(row.releaseAfterMs, &transport, [&transport] { transport.release(); });
        EXPECT_EQ(test::runTask(outbox.whenIdle(std::chrono::milliseconds(300))), row.expectIdle) << row.label;
        EXPECT_EQ(outbox.pendingCount(), row.expectPending) << row.label;
        if (row.releaseAfterMs < 0) {
            transport.release();
            test::runTask(outbox.whenIdle(std::chrono::milliseconds(1000)));
        }
    }
}

/// Operations of `kind` under the keys "<prefix>0", "<prefix>1", ... with payloads of `payloadBytes`.
QList<OutboxOperation> numbered(Kind kind, const char *prefix, int count, qsizetype payloadBytes = 10)
{
    QList<OutboxOperation> operations;
    for (int i = 0; i < count; ++i) {
        operations.append({ QUuid::createUuid(), kind, QString::fromLatin1(prefix) + QString::number(i),
            QByteArray(payloadBytes, 'p'), at("2025-03-01T09:15:00Z") });
    }
    return operations;
}

QStringList keysOf(const QList<OutboxOperation> &operations)
{
    QStringList keys;
    for (const OutboxOperation &operation : operations)
        keys.append(operation.dedupKey);
    return keys;
}

TEST_F(SignalOutboxTest, ABacklogGoesInBatchesOfOneKeyInQueueOrderWithinTheBounds)
{
    struct Case
    {
        const char *label;
        QList<OutboxOperation> queue;
        QList<qsizetype> batchSizes;
    };
    const QList<OutboxOperation> sessions = numbered(Kind::ComputerSession, "s", 3);
    const QList<OutboxOperation> events = numbered(Kind::TimelineEvent, "e", 2);
    const Case cases[] = {
        { "kinds interleaved: each batch gathers its key from the whole queue",
            { sessions[0], events[0], sessions[1], events[1], sessions[2] }, { 3, 2 } },
        { "at most 500 operations", numbered(Kind::ComputerSession, "n", 1100), { 500, 500, 100 } },
        { "at most a mebibyte of payloads", numbered(Kind::ComputerSession, "b", 7, 300 * 1024), { 3, 3, 1 } },
    };
    for (const Case &c : cases) {
        FakeOutboxTransport transport;
        transport.batchByKind(true);
        QDir(m_root.path()).removeRecursively();
        SignalOutbox outbox(file(), transport, SignalOutbox::liveBackoff(), m_sleeper.function());
        for (const OutboxOperation &operation : c.queue)
            outbox.enqueue(operation);

        QCoro::waitFor(outbox.drain());

        QList<qsizetype> sizes;
        for (const QStringList &delivery : transport.deliveries())
            sizes.append(delivery.size());
        EXPECT_EQ(sizes, c.batchSizes) << c.label;
        QList<OutboxOperation> expectedOrder;
        for (const Kind kind : { c.queue.first().kind, Kind::TimelineEvent, Kind::ComputerSession }) {
            for (const OutboxOperation &operation : c.queue) {
                if (operation.kind == kind && !expectedOrder.contains(operation))
                    expectedOrder.append(operation);
            }
        }
        EXPECT_EQ(transport.delivered(), expectedOrder) << c.label << ": queue order within each key";
        EXPECT_TRUE(outbox.pending().isEmpty()) << c.label;
        EXPECT_EQ(readFile(file()), QByteArray()) << c.label;
    }
}

TEST_F(SignalOutboxTest, ARefusedBatchIsSplitUntilTheRefusedOperationIsAloneWhichAloneIsGivenUp)
{
    m_transport.batchByKind(true);
    m_transport.refuseAsRows(true);
    const auto outbox = makeOutbox();
    const QList<OutboxOperation> queue = numbered(Kind::ComputerSession, "k", 8);
    for (const OutboxOperation &operation : queue)
        outbox->enqueue(operation);
    m_transport.refuse(u"k4"_qs);

    QCoro::waitFor(outbox->drain());

    const QList<QStringList> expected = {
        { u"k0"_qs, u"k1"_qs, u"k2"_qs, u"k3"_qs, u"k4"_qs, u"k5"_qs, u"k6"_qs, u"k7"_qs }, // refused: split
        { u"k0"_qs, u"k1"_qs, u"k2"_qs, u"k3"_qs }, // delivered
        { u"k4"_qs, u"k5"_qs, u"k6"_qs, u"k7"_qs }, // refused: split
        { u"k4"_qs, u"k5"_qs }, // refused: split
        { u"k4"_qs },
        { u"k4"_qs },
        { u"k4"_qs },
        { u"k4"_qs },
        { u"k4"_qs },
        { u"k4"_qs }, // alone: six tries, then behind the others
        { u"k5"_qs },
        { u"k6"_qs, u"k7"_qs },
    };
    EXPECT_EQ(m_transport.deliveries(), expected);
    EXPECT_EQ(m_sleeper.waits(), (std::vector<double> { 2, 5, 15, 60, 300 })) << "splits need no wait";
    EXPECT_EQ(keysOf(m_transport.delivered()),
        (QStringList { u"k0"_qs, u"k1"_qs, u"k2"_qs, u"k3"_qs, u"k5"_qs, u"k6"_qs, u"k7"_qs }));
    EXPECT_EQ(outbox->pending(), QList<OutboxOperation> { queue[4] }) << "never dropped";
    EXPECT_EQ(queueInFile(), QList<OutboxOperation> { queue[4] });
}

TEST_F(SignalOutboxTest, ABatchThatFailsIsRetriedWholeWithTheBackoff)
{
    m_transport.batchByKind(true);
    const auto outbox = makeOutbox();
    const QList<OutboxOperation> queue = numbered(Kind::TimelineEvent, "e", 3);
    for (const OutboxOperation &operation : queue)
        outbox->enqueue(operation);
    m_transport.script({ Outcome::Fail, Outcome::Fail });

    QCoro::waitFor(outbox->drain());

    EXPECT_EQ(m_transport.deliveries(), QList<QStringList>(3, QStringList { u"e0"_qs, u"e1"_qs, u"e2"_qs }));
    EXPECT_EQ(m_sleeper.waits(), (std::vector<double> { 2, 5 }));
    EXPECT_EQ(m_transport.delivered(), queue);
    EXPECT_TRUE(outbox->pending().isEmpty());
}

TEST_F(SignalOutboxTest, HeldOperationsWaitInTheFileWhileTheOthersAreDelivered)
{
    m_transport.batchByKind(true);
    m_transport.holdKind(Kind::TimelineEvent);
    const auto outbox = makeOutbox();
    const auto e0 = operation(Kind::TimelineEvent, "e0");
    const auto s0 = operation(Kind::ComputerSession, "s0");
    const auto e1 = operation(Kind::TimelineEvent, "e1");
    const auto s1 = operation(Kind::ComputerSession, "s1");
    for (const OutboxOperation &queued : { e0, s0, e1, s1 })
        outbox->enqueue(queued);

    QCoro::waitFor(outbox->drain());

    EXPECT_EQ(m_transport.delivered(), (QList<OutboxOperation> { s0, s1 }));
    EXPECT_EQ(m_transport.deliveries(), (QList<QStringList> { { u"e0"_qs, u"e1"_qs }, { u"s0"_qs, u"s1"_qs } }))
        << "held once, then left alone for the rest of the drain";
    EXPECT_TRUE(m_sleeper.waits().empty()) << "holding is no failure: no backoff";
    EXPECT_EQ(outbox->pending(), (QList<OutboxOperation> { e0, e1 })) << "in their places";
    EXPECT_EQ(queueInFile(), (QList<OutboxOperation> { e0, e1 }));
    EXPECT_FALSE(outbox->isDraining());
    EXPECT_FALSE(QCoro::waitFor(outbox->whenIdle(std::chrono::seconds(5))))
        << "waiting for idle gives up at once when only held operations are left";

    m_transport.holdKind(std::nullopt);
    QCoro::waitFor(outbox->drain());
    EXPECT_EQ(m_transport.delivered(), (QList<OutboxOperation> { s0, s1, e0, e1 }));
    EXPECT_TRUE(outbox->pending().isEmpty());
}

TEST_F(SignalOutboxTest, AnEnqueueAtDepthAppendsOneLineAndTheFileIsCompactedPastItsDeadLines)
{
    const QList<OutboxOperation> backlog = numbered(Kind::ComputerSession, "b", 1000, 300);
    QList<file::Entry> entries;
    for (const OutboxOperation &queued : backlog)
        entries.append(file::entryFor(queued));
    writeFile(file(), file::text(entries));
    const auto outbox = makeOutbox();
    const auto inode = [this] {
        struct stat status
        {
        };
        return ::stat(QFile::encodeName(file()).constData(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    const qint64 sizeBefore = QFileInfo(file()).size();

    auto refresh = operation(Kind::ComputerSession, "open session");
    outbox->enqueue(refresh);
    EXPECT_EQ(inode(), before) << "appended in place, not rewritten";
    EXPECT_EQ(QFileInfo(file()).size(), sizeBefore + 1 + line::encode(refresh).size());
    EXPECT_EQ(queueInFile(), backlog + QList<OutboxOperation> { refresh });

    // Refreshes of one session supersede each other; their dead lines end in a compaction.
    qsizetype refreshes = 1;
    while (inode() == before && refreshes < 10000) {
        refresh.id = QUuid::createUuid();
        outbox->enqueue(refresh);
        ++refreshes;
        ASSERT_EQ(outbox->pendingCount(), backlog.size() + 1);
    }
    EXPECT_LT(refreshes, 10000) << "never compacted";
    EXPECT_GT(refreshes, 100) << "compacted long before the dead lines outweigh the queue";
    EXPECT_EQ(readFile(file()), fileText(backlog + QList<OutboxOperation> { refresh }))
        << "the compacted file holds the queue alone, as older builds write it";
}

TEST(OutboxFileLog, LoadingReplaysTheLinesInOrder)
{
    const auto a = operation(Kind::ComputerSession, "A");
    const auto b = operation(Kind::TimelineEvent, "B");
    auto a2 = operation(Kind::ComputerSession, "A");
    const auto c = operation(Kind::TimelineEvent, "C");
    const auto unknown = QUuid::createUuid();
    const auto lineOf = [](const OutboxOperation &queued) { return line::encode(queued); };
    struct Case
    {
        const char *label;
        QByteArrayList lines;
        QList<OutboxOperation> queue;
        bool dead;
    };
    const Case cases[] = {
        { "one line per operation: the queue as written", { lineOf(a), lineOf(b), lineOf(c) }, { a, b, c }, false },
        { "a newer operation of a kind and key replaces the older at the back", { lineOf(a), lineOf(b), lineOf(a2) },
            { b, a2 }, true },
        { "the same operation again moves it to the back", { lineOf(a), lineOf(b), lineOf(a) }, { b, a }, true },
        { "a removal line takes out what it names, and only that",
            { lineOf(a), lineOf(b), lineOf(c), file::removalLine({ a.id, c.id, unknown }) }, { b }, true },
        { "an operation after its removal is queued again", { lineOf(a), file::removalLine({ a.id }), lineOf(a) },
            { a }, true },
        { "a line cut short at the end is skipped", { lineOf(a), lineOf(b).first(20) }, { a }, true },
    };
    for (const Case &each : cases) {
        const file::Content content = file::parse(each.lines.join('\n'));
        QList<OutboxOperation> queue;
        for (const file::Entry &entry : content.entries)
            queue.append(entry.operation);
        EXPECT_EQ(queue, each.queue) << each.label;
        EXPECT_EQ(content.deadBytes > 0, each.dead) << each.label;
    }
}

TEST(OutboxFileLog, ARemovalLineIsNoOperationToAReaderOfOperationLines)
{
    const QList<QUuid> ids { QUuid::createUuid(), QUuid::createUuid() };
    const QByteArray removal = file::removalLine(ids);
    EXPECT_FALSE(line::decode(removal).value) << "older builds skip it as a damaged line";
    EXPECT_EQ(file::decodeRemovalLine(removal), ids);
    for (const QByteArray &other : { QByteArray(R"({"delivered":"x"})"), QByteArray(R"({"delivered":["nope"]})"),
             QByteArray(R"({"delivered":[1]})"), line::encode(operation(Kind::TimelineEvent, "X")) })
        EXPECT_FALSE(file::decodeRemovalLine(other)) << other.constData();
}

} // namespace
} // namespace lumack::outbox
