#include "cli/ReplayCommand.h"

#include "signals/ClientIds.h"
#include "signals/UsageSessionReducer.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace lumack::cli {
namespace {

struct ReplayRun
{
    int status = -1;
    std::string out;
    std::string err;
};

ReplayRun replay(const QStringList &options, const QByteArray &trace)
{
    QByteArray traceBytes = trace;
    QBuffer input(&traceBytes);
    QBuffer output;
    QBuffer errors;
    input.open(QIODevice::ReadOnly);
    output.open(QIODevice::WriteOnly);
    errors.open(QIODevice::WriteOnly);
    ReplayRun run;
    run.status = runReplay(QStringList { QStringLiteral("lumack") } + options, input, output, errors);
    run.out = output.data().toStdString();
    run.err = errors.data().toStdString();
    return run;
}

const QStringList kSequentialSeoul { QStringLiteral("--ids"), QStringLiteral("sequential"), QStringLiteral("--zone"),
    QStringLiteral("Asia/Seoul") };

// A cold start with no input since 09:03:20 and Editor in front; on its own it writes the journal.
const char kColdStart[]
    = R"({"event":"coldStart","wallNow":"2025-03-01T09:10:00Z","monotonicNow":1000.0,"awakeNow":900.0,)"
      R"("input":{"secondsSinceLastInput":400,"cumulativeInputCount":100},"hasDisplaySleepAssertion":false,)"
      R"("frontmostApp":{"bundleId":"com.example.editor","appName":"Editor"}})";
const char kColdStartEffects[] = R"({"tick":0,"reducer":"usage","effect":"persistJournal"})"
                                 "\n";

TEST(Replay, ATraceGivesExactlyTheseEffectLines)
{
    const QByteArray trace = QByteArray(kColdStart) + "\n"
        + R"({"event":"tick","wallNow":"2025-03-01T09:10:30.250Z","monotonicNow":1030.25,"awakeNow":930.25,)"
          R"("input":{"secondsSinceLastInput":3,"cumulativeInputCount":120},"hasDisplaySleepAssertion":false,)"
          R"("frontmostApp":{"bundleId":"com.example.editor","appName":"Editor"}})"
          "\n"
          R"({"event":"timeZoneChanged","timeZone":"Europe/Berlin","wallNow":"2025-03-01T09:10:45Z",)"
          R"("monotonicNow":1045,"awakeNow":945,"input":{"secondsSinceLastInput":1,"cumulativeInputCount":130},)"
          R"("hasDisplaySleepAssertion":false})"
          "\r\n"
          R"({"event":"tick","wallNow":"2025-03-01T09:11:00Z","monotonicNow":1060,"awakeNow":960,)"
          R"("input":{"secondsSinceLastInput":1,"cumulativeInputCount":150},"hasDisplaySleepAssertion":false,)"
          R"("frontmostApp":{"bundleId":"com.example.browser","appName":"Browser \"beta\""}})"
          "\n"
          R"({"event":"willSleep","wallNow":"2025-03-01T09:11:20Z","monotonicNow":1080,"awakeNow":980,)"
          R"("input":{"secondsSinceLastInput":2,"cumulativeInputCount":160},"hasDisplaySleepAssertion":false,)"
          R"("frontmostApp":null})";
    const std::string expected = R"({"tick":0,"reducer":"usage","effect":"persistJournal"}
{"tick":1,"reducer":"usage","effect":"beginAppNapDefense"}
{"tick":1,"reducer":"usage","effect":"upsertSession","stillOpen":true,"record":{"clientId":"00000000-0000-0000-0000-000000000001","startedAt":"2025-03-01T09:10:27.250Z","endedAt":"2025-03-01T09:10:30.250Z","hadVideoExtension":false,"timeZoneIdentifier":"Asia/Seoul"}}
{"tick":1,"reducer":"usage","effect":"persistJournal"}
{"tick":1,"reducer":"focus","effect":"recordHeartbeat"}
{"tick":1,"reducer":"presence","effect":"recordHeartbeat"}
{"tick":2,"reducer":"usage","effect":"persistJournal"}
{"tick":3,"reducer":"focus","effect":"recordHeartbeat"}
{"tick":3,"reducer":"focus","effect":"pushSegment","record":{"bundleId":"com.example.editor","appName":"Editor","startedAt":"2025-03-01T09:10:30.250Z","endedAt":"2025-03-01T09:11:00.000Z","timeZoneIdentifier":"Europe/Berlin"}}
{"tick":3,"reducer":"presence","effect":"recordHeartbeat"}
{"tick":4,"reducer":"usage","effect":"upsertSession","stillOpen":false,"record":{"clientId":"00000000-0000-0000-0000-000000000001","startedAt":"2025-03-01T09:10:27.250Z","endedAt":"2025-03-01T09:11:20.000Z","hadVideoExtension":false,"timeZoneIdentifier":"Europe/Berlin"}}
{"tick":4,"reducer":"usage","effect":"endAppNapDefense"}
{"tick":4,"reducer":"usage","effect":"persistJournal"}
{"tick":4,"reducer":"focus","effect":"pushSegment","record":{"bundleId":"com.example.browser","appName":"Browser \"beta\"","startedAt":"2025-03-01T09:11:00.000Z","endedAt":"2025-03-01T09:11:20.000Z","timeZoneIdentifier":"Europe/Berlin"}}
{"tick":4,"reducer":"presence","effect":"pushSegment","record":{"startedAt":"2025-03-01T09:10:30.250Z","endedAt":"2025-03-01T09:11:00.000Z","timeZoneIdentifier":"Europe/Berlin"}}
{"final":{"usage":{"isLoginSessionActive":true,"lastInputCount":150,"lastTickAwake":960,"lastTickMonotonic":1060,"lastTickWall":"2025-03-01T09:11:00Z","timeZoneIdentifier":"Europe/Berlin"}}}
)";
    const ReplayRun run = replay(kSequentialSeoul, trace);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

TEST(Replay, AnEmptyTraceGivesOnlyTheInitialState)
{
    const ReplayRun run = replay(kSequentialSeoul, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
        R"({"final":{"usage":{"isLoginSessionActive":true,"lastInputCount":0,"timeZoneIdentifier":"Asia/Seoul"}}})"
        "\n");
}

TEST(Replay, ExtremeButValidInputIsAccepted)
{
    // The largest count and "no input ever" as the largest double: new input for presence, none for usage.
    const QByteArray trace
        = R"({"event":"tick","wallNow":"2025-03-01T09:10:00Z","monotonicNow":1,"awakeNow":1,)"
          R"("input":{"secondsSinceLastInput":1.7976931348623157e308,"cumulativeInputCount":18446744073709551615},)"
          R"("hasDisplaySleepAssertion":true})"
          "\n";
    const ReplayRun run = replay(kSequentialSeoul, trace);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
        R"({"tick":0,"reducer":"presence","effect":"recordHeartbeat"})"
        "\n"
        R"({"final":{"usage":{"isLoginSessionActive":true,"lastInputCount":18446744073709551615,)"
        R"("lastTickAwake":1,"lastTickMonotonic":1,"lastTickWall":"2025-03-01T09:10:00Z",)"
        R"("timeZoneIdentifier":"Asia/Seoul"}}})"
        "\n");
}

TEST(Replay, FreshIdsAreRandomUnlessSequentialIsAsked)
{
    const QByteArray opening = R"({"event":"tick","wallNow":"2025-03-01T09:10:00Z","monotonicNow":1,"awakeNow":1,)"
                               R"("input":{"secondsSinceLastInput":0,"cumulativeInputCount":1},)"
                               R"("hasDisplaySleepAssertion":false})";
    const auto clientIdOf = [&](const QStringList &options) {
        const ReplayRun run = replay(options, opening);
        const QList<QByteArray> lines = QByteArray::fromStdString(run.out).split('\n');
        const QJsonObject upsert = QJsonDocument::fromJson(lines.value(1)).object();
        return upsert.value(u"record").toObject().value(u"clientId").toString();
    };
    const QString first = clientIdOf({});
    const QString second = clientIdOf({ QStringLiteral("--ids"), QStringLiteral("random") });
    ASSERT_TRUE(signals::uuidFromText(first)) << first.toStdString();
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(signals::uuidFromText(first)->version(), QUuid::Random);
    EXPECT_NE(first, second);
    EXPECT_EQ(clientIdOf({ QStringLiteral("--ids"), QStringLiteral("sequential") }),
        QStringLiteral("00000000-0000-0000-0000-000000000001"));
}

/// A journal file in a temporary folder.
class ReplayWithJournal : public ::testing::Test
{
protected:
    QString writeJournal(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("usage-session-journal.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    QString missingPath() const { return m_dir.filePath(QStringLiteral("absent.json")); }

private:
    QTemporaryDir m_dir;
};

TEST_F(ReplayWithJournal, TheUsageReducerStartsFromTheJournal)
{
    // Last tick ten minutes before the cold start, same boot, no sleep: the session resumes.
    const QString journal = writeJournal(
        R"({"openSession":{"clientId":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","startedAt":"2025-03-01T08:30:00Z",)"
        R"("hadVideoExtension":true},"lastInputCount":90,"lastTickWall":"2025-03-01T09:00:00Z",)"
        R"("lastTickMonotonic":400,"lastTickAwake":300,"isLoginSessionActive":false,)"
        R"("timeZoneIdentifier":"America/New_York","lastHeartbeatWall":"2025-03-01T08:59:30Z"})");
    const ReplayRun run = replay(kSequentialSeoul + QStringList { QStringLiteral("--journal"), journal }, kColdStart);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
        R"({"tick":0,"reducer":"usage","effect":"beginAppNapDefense"}
{"tick":0,"reducer":"usage","effect":"upsertSession","stillOpen":true,"record":{"clientId":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","startedAt":"2025-03-01T08:30:00.000Z","endedAt":"2025-03-01T09:10:00.000Z","hadVideoExtension":true,"timeZoneIdentifier":"America/New_York"}}
{"tick":0,"reducer":"usage","effect":"persistJournal"}
{"final":{"usage":{"isLoginSessionActive":true,"lastHeartbeatWall":"2025-03-01T09:10:00Z","lastInputCount":100,"lastTickAwake":900,"lastTickMonotonic":1000,"lastTickWall":"2025-03-01T09:10:00Z","openSession":{"clientId":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11","hadVideoExtension":true,"startedAt":"2025-03-01T08:30:00Z"},"timeZoneIdentifier":"America/New_York"}}}
)");
}

TEST_F(ReplayWithJournal, AJournalThatCannotBeReadOrDecodedMeansTheInitialState)
{
    const std::string initialRun = std::string(kColdStartEffects)
        + R"({"final":{"usage":{"isLoginSessionActive":true,"lastInputCount":100,"lastTickAwake":900,)"
          R"("lastTickMonotonic":1000,"lastTickWall":"2025-03-01T09:10:00Z","timeZoneIdentifier":"Asia/Seoul"}}})"
          "\n";
    struct Case
    {
        const char *name;
        QString path;
    };
    const Case cases[] = {
        { "no such file", missingPath() },
        { "a folder", QFileInfo(missingPath()).absolutePath() },
        { "not JSON", writeJournal("{\"openSession\":") },
        { "a fractional instant",
            writeJournal(R"({"openSession":{"clientId":"8D3A1C52-0F3B-4F0B-9E43-2B8F5A6C7D11",)"
                         R"("startedAt":"2025-03-01T08:30:00.5Z","hadVideoExtension":false},"lastInputCount":90,)"
                         R"("isLoginSessionActive":true,"timeZoneIdentifier":"UTC"})") },
    };
    for (const Case &c : cases) {
        const ReplayRun run
            = replay(kSequentialSeoul + QStringList { QStringLiteral("--journal"), c.path }, kColdStart);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, initialRun) << c.name;
    }
}

TEST(Replay, ABadLineStopsWithItsLineNumberAfterTheEffectsOfEarlierLines)
{
    const auto tickWith = [](const char *fields) {
        return QByteArray(R"({"event":"tick","wallNow":"2025-03-01T09:10:30Z","monotonicNow":1030,"awakeNow":930,)")
            + fields + "}";
    };
    const QByteArray input = R"("input":{"secondsSinceLastInput":3,"cumulativeInputCount":120})";
    const QByteArray rest = input + R"(,"hasDisplaySleepAssertion":false)";
    struct Case
    {
        const char *name;
        QByteArray line;
        const char *reason; // part of the message
    };
    const Case cases[] = {
        { "not JSON", R"({"event":"tick",)", "not JSON" },
        { "an empty line", "", "not JSON" },
        { "not an object", "[1]", "not a JSON object" },
        { "an unknown event",
            QByteArray(R"({"event":"nap","wallNow":"2025-03-01T09:10:30Z","monotonicNow":1,)"
                       R"("awakeNow":1,)")
                + rest + "}",
            "unknown event \"nap\"" },
        { "a fractional count",
            tickWith(
                R"("input":{"secondsSinceLastInput":3,"cumulativeInputCount":1.5},"hasDisplaySleepAssertion":false)"),
            "input.cumulativeInputCount" },
        { "a count beyond 64 bits",
            tickWith(R"("input":{"secondsSinceLastInput":3,"cumulativeInputCount":18446744073709551616},)"
                     R"("hasDisplaySleepAssertion":false)"),
            "input.cumulativeInputCount" },
        { "a negative count",
            tickWith(
                R"("input":{"secondsSinceLastInput":3,"cumulativeInputCount":-1},"hasDisplaySleepAssertion":false)"),
            "input.cumulativeInputCount" },
        { "a negative idle time",
            tickWith(
                R"("input":{"secondsSinceLastInput":-0.5,"cumulativeInputCount":1},"hasDisplaySleepAssertion":false)"),
            "input.secondsSinceLastInput" },
        { "a time zone on another event", tickWith(rest + R"(,"timeZone":"UTC")"), "timeZone" },
        { "a zone change without its zone",
            QByteArray(R"({"event":"timeZoneChanged","wallNow":"2025-03-01T09:10:30Z","monotonicNow":1,"awakeNow":1,)")
                + rest + "}",
            "timeZone" },
        { "a wall time that is not ISO-8601", tickWith(rest).replace("2025-03-01T09:10:30Z", "2025-03-01 09:10:30Z"),
            "wallNow" },
        { "a missing clock", tickWith(rest).replace(R"("awakeNow":930,)", ""), "awakeNow" },
        { "a string for a number", tickWith(rest).replace("1030", "\"1030\""), "monotonicNow" },
        { "an application without its name", tickWith(rest + R"(,"frontmostApp":{"bundleId":"com.example.editor"})"),
            "appName" },
        { "a flag that is not a boolean", tickWith(input + R"(,"hasDisplaySleepAssertion":0)"),
            "hasDisplaySleepAssertion" },
    };
    for (const Case &c : cases) {
        // The bad line is the second; the first one's effects are out before the error.
        const ReplayRun run = replay(kSequentialSeoul, QByteArray(kColdStart) + "\n" + c.line + "\n" + kColdStart);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, kColdStartEffects) << c.name;
        EXPECT_TRUE(run.err.starts_with("lumack replay: line 2: ")) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
    }
    // A valid tick built the same way passes, so each row fails for its own reason only.
    EXPECT_EQ(replay(kSequentialSeoul, tickWith(rest)).status, 0);

    const ReplayRun first = replay(kSequentialSeoul, "nonsense\n" + QByteArray(kColdStart));
    EXPECT_EQ(first.status, 2);
    EXPECT_EQ(first.out, "");
    EXPECT_TRUE(first.err.starts_with("lumack replay: line 1: ")) << first.err;
}

TEST(Replay, BadOptionsAreRefusedBeforeAnyInputIsRead)
{
    struct Case
    {
        QStringList options;
        const char *reason;
    };
    const Case cases[] = {
        { { QStringLiteral("--ids"), QStringLiteral("foo") }, "--ids" },
        { { QStringLiteral("--ids") }, "ids" },
        { { QStringLiteral("--zone"), QStringLiteral("Not/AZone") }, "Not/AZone" },
        { { QStringLiteral("--zone"), QStringLiteral("Nowhere") }, "Nowhere" },
        { { QStringLiteral("--frobnicate") }, "frobnicate" },
        { { QStringLiteral("trace.jsonl") }, "trace.jsonl" },
    };
    for (const Case &c : cases) {
        const ReplayRun run = replay(c.options, kColdStart);
        const std::string label = c.options.join(u' ').toStdString();
        EXPECT_EQ(run.status, 2) << label;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << label << ": " << run.err;
    }
}

TEST(Replay, AnyDatabaseZoneIsAccepted)
{
    for (const char *zone : { "Etc/UTC", "UTC", "America/New_York", "Asia/Calcutta" }) {
        const ReplayRun run = replay({ QStringLiteral("--zone"), QString::fromLatin1(zone) }, {});
        EXPECT_EQ(run.status, 0) << zone << ": " << run.err;
        EXPECT_NE(run.out.find(std::string("\"timeZoneIdentifier\":\"") + zone + "\""), std::string::npos) << zone;
    }
}

/// One trace line: `event` at `wall`, both monotonic clocks at `clock` seconds (no sleep), Editor in front.
QByteArray traceLine(const char *event, const char *wall, double clock, quint64 count, double idle = 1)
{
    return QStringLiteral(R"({"event":"%1","wallNow":"%2","monotonicNow":%3,"awakeNow":%3,)"
                          R"("input":{"secondsSinceLastInput":%4,"cumulativeInputCount":%5},)"
                          R"("hasDisplaySleepAssertion":false,)"
                          R"("frontmostApp":{"bundleId":"com.example.editor","appName":"Editor"}})"
                          "\n")
        .arg(QLatin1StringView(event), QLatin1StringView(wall), QString::number(clock, 'f', 0), QString::number(idle),
            QString::number(count))
        .toUtf8();
}

/// A usage session from 09:10:27, a focus and a presence segment from 09:10:30, last tick 09:11:00.
QByteArray openedAtNine()
{
    return traceLine("coldStart", "2025-03-01T09:10:00Z", 1000, 100, 400)
        + traceLine("tick", "2025-03-01T09:10:30Z", 1030, 120, 3)
        + traceLine("tick", "2025-03-01T09:11:00Z", 1060, 130);
}

/// The effect lines of tick `index`, as objects.
QList<QJsonObject> effectsOf(const ReplayRun &run, int index)
{
    QList<QJsonObject> effects;
    for (const QByteArray &line : QByteArray::fromStdString(run.out).split('\n')) {
        const QJsonObject effect = QJsonDocument::fromJson(line).object();
        if (effect.contains(u"tick") && effect.value(u"tick").toInt() == index)
            effects << effect;
    }
    return effects;
}

TEST(Replay, AClosingAfterTheWallClockWasSetForwardEndsAtTheLastTick)
{
    struct Closing
    {
        const char *event;
        const char *wall; ///< the monotonic clock moved 30 s since the last tick
    };
    const Closing cases[] = {
        { "willTerminate", "2027-03-01T09:11:30Z" },
        { "shutdown", "2027-03-01T09:11:30Z" },
        { "willSleep", "2027-03-01T09:11:30Z" },
        { "screensDidSleep", "2027-03-01T09:11:30Z" },
        { "loginSessionResigned", "2027-03-01T09:11:30Z" },
        { "willTerminate", "9999-12-31T23:59:59Z" },
    };
    for (const Closing &c : cases) {
        SCOPED_TRACE(std::string(c.event) + " at " + c.wall);
        const ReplayRun run = replay(kSequentialSeoul, openedAtNine() + traceLine(c.event, c.wall, 1090, 130));
        ASSERT_EQ(run.status, 0) << run.err;
        QStringList closed;
        for (const QJsonObject &effect : effectsOf(run, 3)) {
            const QJsonObject record = effect.value(u"record").toObject();
            if (!record.isEmpty())
                closed << effect.value(u"reducer").toString() + u' ' + record.value(u"startedAt").toString() + u' '
                        + record.value(u"endedAt").toString();
        }
        EXPECT_EQ(closed.join(u'\n').toStdString(),
            "usage 2025-03-01T09:10:27.000Z 2025-03-01T09:11:00.000Z\n"
            "focus 2025-03-01T09:10:30.000Z 2025-03-01T09:11:00.000Z\n"
            "presence 2025-03-01T09:10:30.000Z 2025-03-01T09:11:00.000Z");
    }
}

TEST(Replay, OneTickDoesBoundedWorkWhateverItsInstants)
{
    struct Trace
    {
        const char *label;
        QByteArray lines;
    };
    // About 8000 years in seconds: the monotonic clocks moved as far as the wall clock.
    constexpr double kAges = 2.5e11;
    const Trace cases[] = {
        { "the wall clock set to the year 9999 between two ticks",
            openedAtNine() + traceLine("tick", "9999-12-31T23:59:00Z", 1090, 140)
                + traceLine("willTerminate", "9999-12-31T23:59:30Z", 1120, 140) },
        { "quit in the year 9999 with nothing seen of the set",
            openedAtNine() + traceLine("willTerminate", "9999-12-31T23:59:59Z", 1090, 130) },
        { "every clock moved to the year 9999 together",
            openedAtNine() + traceLine("tick", "9999-12-31T23:59:00Z", 1060 + kAges, 140)
                + traceLine("willTerminate", "9999-12-31T23:59:30Z", 1090 + kAges, 140) },
    };
    for (const Trace &c : cases) {
        SCOPED_TRACE(c.label);
        const ReplayRun run = replay(kSequentialSeoul, c.lines);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = std::count(run.out.begin(), run.out.end(), '\n');
        EXPECT_LE(lines, 2 * signals::UsageSessionReducer::kMaxMidnightCuts + 40);
        // No record of any reducer spans the set: each lies on one side of it, within a day.
        for (const QByteArray &line : QByteArray::fromStdString(run.out).split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object().value(u"record").toObject();
            if (record.isEmpty())
                continue;
            const QDateTime started = QDateTime::fromString(record.value(u"startedAt").toString(), Qt::ISODateWithMs);
            const QDateTime ended = QDateTime::fromString(record.value(u"endedAt").toString(), Qt::ISODateWithMs);
            EXPECT_LE(started.secsTo(ended), 24 * 3600) << line.toStdString();
        }
    }
}

} // namespace
} // namespace lumack::cli
