#include "signals/OpenSessionJournal.h"
#include "signals/Logging.h"
#include "signals/SignalJson.h"
#include "support/Printers.h"
#include "support/TestFiles.h"
#include "support/TickBuilder.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumack::signals {
namespace {

using test::at;
using test::readFile;
using test::writeFile;
using Outcome = OpenSessionJournal::Reading::Outcome;

UsageSessionReducer::State openState(const char *startedAt)
{
    UsageSessionReducer::State state = UsageSessionReducer::initialState(u"Asia/Seoul"_qs);
    state.openSession = UsageSessionReducer::OpenSession { QUuid::fromString(u"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11"),
        at(startedAt), false };
    state.lastInputCount = 4200;
    state.lastTickWall = at("2025-03-01T09:20:00Z");
    state.lastTickMonotonic = 5000.5;
    state.lastTickAwake = 4800.25;
    return state;
}

class OpenSessionJournalTest : public ::testing::Test
{
protected:
    QString journalPath() const { return m_root.filePath(u"Lumack/signals/usage-session-journal.json"_qs); }

    QTemporaryDir m_root;
};

TEST_F(OpenSessionJournalTest, ReadsBackWhatItWroteWithWholeSeconds)
{
    const OpenSessionJournal journal(journalPath());
    auto written = openState("2025-03-01T09:15:00.750Z");
    written.lastHeartbeatWall = at("2025-03-01T09:19:30.999Z");
    journal.write(written);

    auto expected = openState("2025-03-01T09:15:00Z");
    expected.lastHeartbeatWall = at("2025-03-01T09:19:30Z");
    EXPECT_EQ(journal.read(), expected);
}

TEST_F(OpenSessionJournalTest, AStateWithoutSessionOrBaselineHoldsOnlyTheRequiredKeys)
{
    const OpenSessionJournal journal(journalPath());
    journal.write(UsageSessionReducer::initialState(u"Europe/Berlin"_qs));

    const QJsonObject written = QJsonDocument::fromJson(readFile(journalPath())).object();
    EXPECT_EQ(
        written.keys(), (QStringList { u"isLoginSessionActive"_qs, u"lastInputCount"_qs, u"timeZoneIdentifier"_qs }));
}

TEST_F(OpenSessionJournalTest, DamagedFilesReadAsNothingAndAreLeftAsTheyAre)
{
    const QByteArray valid = signaljson::encodeUsageStateText(openState("2025-03-01T09:15:00Z"));
    QByteArray fractional = valid;
    fractional.replace("09:15:00Z", "09:15:00.750Z");
    QByteArray withoutZone = valid;
    withoutZone.replace("\"timeZoneIdentifier\":\"Asia/Seoul\"", "\"unrelated\":1");
    QByteArray countAsText = valid;
    countAsText.replace("\"lastInputCount\":4200", "\"lastInputCount\":\"4200\"");

    struct Case
    {
        const char *label;
        std::optional<QByteArray> content; // nothing: a folder stands at the journal's path
        const char *error; // expected start of the reason
    };
    const Case cases[] = {
        { "empty file", QByteArray(), "not JSON" },
        { "not JSON", QByteArray("{\"lastInputCount\":"), "not JSON" },
        { "an array", QByteArray("[]"), "not a JSON object" },
        { "fractional startedAt", fractional, "\"openSession.startedAt\" is not a whole-second ISO-8601 instant" },
        { "no time zone", withoutZone, "missing key \"timeZoneIdentifier\"" },
        { "count as text", countAsText, "\"lastInputCount\" is not an integer" },
        { "unreadable", std::nullopt, "cannot be read" },
    };
    for (const Case &c : cases) {
        QDir(m_root.filePath(u"Lumack"_qs)).removeRecursively();
        if (c.content)
            writeFile(journalPath(), *c.content);
        else
            ASSERT_TRUE(QDir().mkpath(journalPath()));
        const OpenSessionJournal journal(journalPath());

        EXPECT_FALSE(journal.read()) << c.label;
        const auto reading = journal.inspect();
        EXPECT_EQ(reading.outcome, Outcome::Undecodable) << c.label;
        EXPECT_TRUE(reading.error.startsWith(QString::fromLatin1(c.error)))
            << c.label << " gave: " << reading.error.toStdString();
        if (c.content) {
            EXPECT_EQ(readFile(journalPath()), *c.content) << c.label;
        }
    }
}

/// The journal is only ever a small regular file: anything else in its place is reported, never
/// read to an end it may not have.
TEST_F(OpenSessionJournalTest, WhatIsNoSmallRegularFileIsReportedUnread)
{
    struct Case
    {
        const char *label;
        std::function<void()> craft;
        const char *error;
    };
    const Case cases[] = {
        { "a link to an endless device", [&] { ASSERT_TRUE(QFile::link(u"/dev/zero"_qs, journalPath())); },
            "not a regular file" },
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(journalPath()).constData(), 0600), 0); },
            "not a regular file" },
        { "a file larger than a journal can be",
            [&] {
                QFile huge(journalPath());
                ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(OpenSessionJournal::kMaxBytes + 1));
            },
            "larger than" },
    };
    for (const Case &c : cases) {
        QDir(m_root.filePath(u"Lumack"_qs)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(journalPath()).absolutePath()));
        c.craft();
        const auto reading = OpenSessionJournal(journalPath()).inspect();
        EXPECT_EQ(reading.outcome, Outcome::Undecodable) << c.label;
        EXPECT_TRUE(reading.error.contains(QString::fromLatin1(c.error)))
            << c.label << " gave: " << reading.error.toStdString();

        // What the recorder reads at its start is told, not silently dropped.
        QStringList log;
        const logging::Sink previous = logging::setSink([&log](QtMsgType, const QString &line) { log << line; });
        EXPECT_FALSE(OpenSessionJournal(journalPath()).read().has_value()) << c.label;
        logging::setSink(previous);
        ASSERT_EQ(log.size(), 1) << c.label;
        EXPECT_TRUE(log.first().startsWith(u"[OpenSessionJournal] "_qs + journalPath() + u" cannot be used ("_qs))
            << log.first().toStdString();
        EXPECT_TRUE(log.first().contains(QString::fromLatin1(c.error))) << log.first().toStdString();
    }
}

TEST_F(OpenSessionJournalTest, MissingFileAndTrailingLineFeed)
{
    const OpenSessionJournal journal(journalPath());
    EXPECT_EQ(journal.inspect().outcome, Outcome::Missing);
    EXPECT_FALSE(journal.read());

    writeFile(journalPath(), signaljson::encodeUsageStateText(openState("2025-03-01T09:15:00Z")) + "\n");
    const auto reading = journal.inspect();
    EXPECT_EQ(reading.outcome, Outcome::Ok) << reading.error.toStdString();
    EXPECT_EQ(reading.state, openState("2025-03-01T09:15:00Z"));
}

TEST_F(OpenSessionJournalTest, NextWriteReplacesABadFileAndRecreatesADeletedFolder)
{
    const OpenSessionJournal journal(journalPath());
    writeFile(journalPath(), "garbage");
    journal.write(openState("2025-03-01T09:15:00Z"));
    EXPECT_EQ(journal.read(), openState("2025-03-01T09:15:00Z"));

    ASSERT_TRUE(QDir(m_root.filePath(u"Lumack"_qs)).removeRecursively());
    journal.write(openState("2025-03-01T10:00:00Z"));
    EXPECT_EQ(journal.read(), openState("2025-03-01T10:00:00Z"));
}

TEST_F(OpenSessionJournalTest, AWriteThatCannotHappenIsLoggedOnceUntilOneSucceeds)
{
    QStringList log;
    const logging::Sink previous = logging::setSink([&log](QtMsgType, const QString &line) { log << line; });
    const auto restore = qScopeGuard([&] { logging::setSink(previous); });
    const QString blocker = m_root.filePath(u"Lumack"_qs);
    writeFile(blocker, "a file where the folder should be");
    const OpenSessionJournal journal(journalPath());
    journal.write(openState("2025-03-01T09:15:00Z"));
    journal.write(openState("2025-03-01T09:16:00Z"));
    EXPECT_EQ(journal.inspect().outcome, Outcome::Missing);
    EXPECT_EQ(readFile(blocker), "a file where the folder should be");
    ASSERT_EQ(log.size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(
        log.first().startsWith(u"[OpenSessionJournal] the journal is not updated: cannot create the folder "_qs))
        << log.first().toStdString();

    ASSERT_TRUE(QFile::remove(blocker));
    journal.write(openState("2025-03-01T09:17:00Z"));
    EXPECT_EQ(journal.read(), openState("2025-03-01T09:17:00Z"));
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    writeFile(blocker, "in the way again");
    journal.write(openState("2025-03-01T09:18:00Z"));
    EXPECT_EQ(log.size(), 2) << "a relapse after a good write is told again";
}

} // namespace
} // namespace lumack::signals
