#include "cli/ReportCommand.h"
#include "backend/supabase/SupabaseClient.h"
#include "cli/ReadFailures.h"
#include "report/ReportQuery.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/SignedInSupabase.h"
#include "support/TempLocalBackend.h"
#include "support/TestFiles.h"
#include "support/TickBuilder.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace lumack::cli {
namespace {

using test::at;

const QUuid kOwner = QUuid::fromString(u"6F1B1C1E-0000-4000-8000-00000000000A");
const QUuid kStranger = QUuid::fromString(u"6F1B1C1E-0000-4000-8000-00000000000B");
const QDate kDay(2025, 3, 3);
const QTimeZone kBerlin(QByteArrayLiteral("Europe/Berlin"));

struct Outcome
{
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

Outcome report(backend::BackendClient *backend, ReportRequest request, const char *now = "2025-03-04T12:00:00Z")
{
    QBuffer output;
    QBuffer errors;
    output.open(QIODevice::WriteOnly);
    errors.open(QIODevice::WriteOnly);
    const int status = test::awaitTask(
        writeReport(std::move(request), ReportSources { backend, kBerlin, at(now), u"en"_qs }, output, errors));
    return { status, output.data(), errors.data() };
}

ReportRequest jsonOfTheDay()
{
    return { kDay, kDay, ReportFormat::Json, {} };
}

QJsonObject totalsOf(const Outcome &outcome)
{
    return QJsonDocument::fromJson(outcome.output).object().value(u"totals").toObject();
}

QJsonObject sessionRow(const QUuid &user, const char *start, const char *end, bool active = false)
{
    return { { u"user_id"_qs, signals::uuidText(user) }, { u"device_id"_qs, u"DEVICE-1"_qs },
        { u"client_id"_qs, signals::uuidText(QUuid::createUuid()) }, { u"started_at"_qs, QLatin1StringView(start) },
        { u"ended_at"_qs, QLatin1StringView(end) }, { u"duration_seconds"_qs, 0 }, { u"had_video_extension"_qs, false },
        { u"activity_class"_qs, u"active_use"_qs }, { u"is_active"_qs, active }, { u"schema_version"_qs, 1 } };
}

QJsonObject eventRow(const QUuid &user, const char *category, const char *start, const char *end,
    const char *payload = "{\"durationSeconds\":0}")
{
    return { { u"client_id"_qs, signals::uuidText(QUuid::createUuid()) }, { u"user_id"_qs, signals::uuidText(user) },
        { u"timestamp"_qs, QLatin1StringView(start) }, { u"end_timestamp"_qs, QLatin1StringView(end) },
        { u"duration_seconds"_qs, 0.0 }, { u"source"_qs, u"mac"_qs }, { u"category"_qs, QLatin1StringView(category) },
        { u"payload_json"_qs, QLatin1StringView(payload) }, { u"confidence"_qs, 1.0 },
        { u"client_updated_at"_qs, QLatin1StringView(start) }, { u"time_zone_identifier"_qs, u"Europe/Berlin"_qs } };
}

/// The same records for `user`: on Monday 2025-03-03 in Berlin (UTC+1), a session from the
/// evening before until 01:00 local time and one from 09:00 to 11:00, presence, focus and a
/// meeting; and rows of other days that must not count.
std::vector<std::pair<QString, QJsonObject>> recordsOf(const QUuid &user, int scale)
{
    const char *editor = scale == 1 ? R"({"appName":"Editor","bundleId":"com.example.editor","durationSeconds":3600})"
                                    : R"({"appName":"Other","bundleId":"com.example.other","durationSeconds":60})";
    const QString sessions = u"computer_sessions"_qs;
    const QString events = u"timeline_events"_qs;
    if (scale != 1) {
        return { { sessions, sessionRow(user, "2025-03-03T05:00:00Z", "2025-03-03T15:00:00Z") },
            { events, eventRow(user, "mac_app_focus", "2025-03-03T05:00:00Z", "2025-03-03T15:00:00Z", editor) } };
    }
    return {
        { sessions, sessionRow(user, "2025-03-02T22:00:00Z", "2025-03-03T00:00:00Z") },
        { sessions, sessionRow(user, "2025-03-03T08:00:00Z", "2025-03-03T10:00:00Z") },
        { sessions, sessionRow(user, "2025-03-05T08:00:00Z", "2025-03-05T10:00:00Z") },
        { events, eventRow(user, "mac_user_active", "2025-03-03T08:00:00Z", "2025-03-03T08:30:00Z") },
        { events, eventRow(user, "mac_app_focus", "2025-03-03T08:00:00Z", "2025-03-03T09:00:00Z", editor) },
        { events, eventRow(user, "mac_meeting", "2025-03-03T09:00:00Z", "2025-03-03T09:20:00Z") },
        { events, eventRow(user, "phone_steps", "2025-03-03T09:00:00Z", "2025-03-03T10:00:00Z") },
        { events, eventRow(user, "mac_app_focus", "2025-03-02T08:00:00Z", "2025-03-02T09:00:00Z", editor) },
    };
}

/// The totals of `recordsOf(user, 1)` on the day.
void expectOwnerTotals(const Outcome &outcome)
{
    EXPECT_EQ(outcome.status, 0) << outcome.errors.toStdString();
    const QJsonObject totals = totalsOf(outcome);
    EXPECT_EQ(totals.value(u"computerUseSeconds").toInteger(), 3600 + 7200) << outcome.output.toStdString();
    EXPECT_EQ(totals.value(u"activeSeconds").toInteger(), 1800);
    EXPECT_EQ(totals.value(u"focusSeconds").toInteger(), 3600);
    EXPECT_EQ(totals.value(u"meetingSeconds").toInteger(), 1200);
    EXPECT_EQ(totals.value(u"meetingCount").toInteger(), 1);
    const QJsonArray apps = QJsonDocument::fromJson(outcome.output).object().value(u"apps").toArray();
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps.first().toObject().value(u"bundleId").toString(), u"com.example.editor");
}

TEST(ReportCommandTest, ReadsOnlyTheOwnersRowsFromTheLocalStore)
{
    test::TempLocalBackend local;
    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    for (const QUuid &user : { owner, kStranger }) {
        for (const auto &[table, row] : recordsOf(user, user == owner ? 1 : 2)) {
            test::awaitTask(local.backend.upsert({ table, QJsonArray { row },
                table == u"computer_sessions" ? u"user_id,client_id"_qs : u"client_id,user_id"_qs, false }));
        }
    }
    expectOwnerTotals(report(&local.backend, jsonOfTheDay()));
}

TEST(ReportCommandTest, ASessionGoingOnInTheNextDaysRowIsMarkedAsContinuing)
{
    struct Next
    {
        const char *start; ///< of the owner's row after a row ending at the day's last instant (23:00Z)
        bool continues;
    };
    const Next cases[] = {
        { "2025-03-03T23:00:00Z", true },
        { "2025-03-03T23:00:01.500Z", true }, // each row shifted into server time on its own
        { "2025-03-03T23:00:30Z", false },
    };
    for (const Next &c : cases) {
        SCOPED_TRACE(c.start);
        test::TempLocalBackend local;
        const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
        for (const QJsonObject &row : { sessionRow(owner, "2025-03-03T21:00:00Z", "2025-03-03T23:00:00Z"),
                 sessionRow(owner, c.start, "2025-03-03T23:30:00Z") }) {
            test::awaitTask(
                local.backend.upsert({ u"computer_sessions"_qs, QJsonArray { row }, u"user_id,client_id"_qs, false }));
        }
        const Outcome outcome = report(&local.backend, jsonOfTheDay());
        ASSERT_EQ(outcome.status, 0) << outcome.errors.toStdString();
        const QJsonArray days = QJsonDocument::fromJson(outcome.output).object().value(u"days").toArray();
        ASSERT_EQ(days.size(), 1);
        const QJsonArray sessions = days.first().toObject().value(u"sessions").toArray();
        ASSERT_EQ(sessions.size(), 1) << outcome.output.toStdString();
        EXPECT_EQ(sessions.first().toObject().value(u"continuesToNextDay").toBool(), c.continues);
        EXPECT_EQ(sessions.first().toObject().value(u"seconds").toInteger(), 7200);
    }
}

TEST(ReportCommandTest, ReadsOnlyTheSignedInUsersRowsFromTheHostedProject)
{
    test::SignedInSupabase hosted;
    // A hosted project answers a read with at most its max-rows; the report reads on until it has all.
    hosted.fake.setMaxRows(1);
    for (const QUuid &user : { kOwner, kStranger }) {
        for (const auto &[table, row] : recordsOf(user, user == kOwner ? 1 : 2))
            hosted.fake.seedRow(table, row);
    }
    expectOwnerTotals(report(&hosted.clientFor(kOwner), jsonOfTheDay()));

    // The reads ask for the user's rows themselves; row-level security is not the only guard.
    const QByteArray byOwner = "user_id=eq." + signals::uuidText(kOwner).toLatin1();
    int reads = 0;
    for (const test::HttpRequest &request : hosted.fake.requests()) {
        if (request.method != "GET")
            continue;
        ++reads;
        EXPECT_TRUE(request.rawQuery.contains(byOwner)) << request.rawQuery.toStdString();
    }
    EXPECT_GT(reads, 4) << "four queries, each read on past the capped answers";
}

/// Writes `text` as it stands into the timeline_events row of `clientId`: what an older program or a
/// hand edit of the store may have left, which the store's own writes never would.
void writeStoredStart(const QString &databasePath, const QString &clientId, const QString &text)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"raw"_qs);
        db.setDatabaseName(databasePath);
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        query.prepare(u"UPDATE timeline_events SET timestamp = ? WHERE client_id = ?"_qs);
        query.addBindValue(text);
        query.addBindValue(clientId.toUpper());
        ASSERT_TRUE(query.exec());
        ASSERT_EQ(query.numRowsAffected(), 1);
    }
    QSqlDatabase::removeDatabase(u"raw"_qs);
}

TEST(ReportCommandTest, ReadsEveryRowWhenMoreThanAPageShareOneStart)
{
    // 1500 focus rows starting at one instant (more than a page), a row on either side, and on the
    // local store a row whose start is in SQLite's own "YYYY-MM-DD HH:MM:SS" form, between them.
    const auto rowsOf = [](const QUuid &user) {
        std::vector<QJsonObject> rows;
        rows.push_back(eventRow(user, "mac_app_focus", "2025-03-02T23:10:00Z", "2025-03-02T23:20:00Z"));
        for (int i = 0; i < 1500; ++i)
            rows.push_back(eventRow(user, "mac_app_focus", "2025-03-02T23:30:00Z", "2025-03-02T23:30:01Z"));
        rows.push_back(eventRow(user, "mac_app_focus", "2025-03-03T09:00:00Z", "2025-03-03T09:10:00Z"));
        rows.push_back(eventRow(user, "mac_app_focus", "2025-03-03T05:00:00Z", "2025-03-03T05:10:00Z"));
        return rows;
    };
    const report::Span day { at("2025-03-02T23:00:00Z"), at("2025-03-03T23:00:00Z") };

    {
        SCOPED_TRACE("local store");
        test::TempLocalBackend local;
        const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
        QJsonArray rows;
        for (const QJsonObject &row : rowsOf(owner))
            rows.append(row);
        test::awaitTask(local.backend.upsert({ u"timeline_events"_qs, rows, u"client_id,user_id"_qs, false }));
        writeStoredStart(
            local.databasePath(), rows.last().toObject().value(u"client_id").toString(), u"2025-03-03 05:00:00"_qs);
        const report::FetchedRows fetched = test::awaitTask(report::fetchReportRows(local.backend, owner, day));
        EXPECT_EQ(fetched.rows.events.size(), 1502);
        EXPECT_EQ(fetched.unreadableRows, 1);
    }
    {
        SCOPED_TRACE("hosted project");
        test::SignedInSupabase hosted;
        hosted.fake.setMaxRows(1000);
        for (const QJsonObject &row : rowsOf(kOwner))
            hosted.fake.seedRow(u"timeline_events"_qs, row);
        const report::FetchedRows fetched
            = test::awaitTask(report::fetchReportRows(hosted.clientFor(kOwner), kOwner, day));
        EXPECT_EQ(fetched.rows.events.size(), 1503);
        EXPECT_EQ(fetched.unreadableRows, 0);
    }
}

/// The store behind it through its selects only, as a backend that answers no span read is read.
class SelectsOnly final : public backend::BackendClient
{
public:
    explicit SelectsOnly(backend::BackendClient &store)
        : m_store(store)
    { }

    QCoro::Task<QJsonArray> select(backend::SelectQuery query) override { return m_store.select(std::move(query)); }
    QCoro::Task<backend::AuthSession> currentSession() override { return m_store.currentSession(); }
    QCoro::Task<void> upsert(backend::UpsertRequest) override { throw std::logic_error("not read-only"); }
    QCoro::Task<void> update(backend::UpdateRequest) override { throw std::logic_error("not read-only"); }
    QCoro::Task<QJsonValue> invokeFunction(QString, QJsonObject) override { throw std::logic_error("unused"); }
    QCoro::Task<QUrl> oauthSignInUrl(QString, QUrl) override { throw std::logic_error("unused"); }
    QCoro::Task<backend::AuthSession> sessionFromCallback(QUrl) override { throw std::logic_error("unused"); }
    QCoro::Task<backend::AuthSession> signInWithIdToken(QString, QString, QString) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<backend::OneTimeTokenOutcome> verifyOneTimeToken(QString, QString) override
    {
        throw std::logic_error("unused");
    }
    QCoro::Task<void> signOut() override { throw std::logic_error("unused"); }
    std::shared_ptr<backend::RealtimeChannel> channel(QString) override { throw std::logic_error("unused"); }

private:
    backend::BackendClient &m_store;
};

TEST(ReportCommandTest, TheLocalStoreReadAsSpansGivesTheReportOfItsRows)
{
    test::TempLocalBackend local;
    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    const char *editor = R"({"appName":"Editor","bundleId":"com.example.editor","durationSeconds":1})";
    const char *renamed = R"({"appName":"Editor 2","bundleId":"com.example.editor","durationSeconds":1})";
    const char *viewer = R"({"appName":"Viewer","bundleId":"com.example.viewer","durationSeconds":1})";
    // Two days in Berlin (UTC+1): overlapping rows of one application from two devices, one that
    // runs over midnight, two of one start under two names, payloads naming no application, a
    // row of another category, presence, a meeting, and a row whose start cannot be read.
    const std::vector<std::pair<const char *, QJsonObject>> rows {
        { "computer_sessions", sessionRow(owner, "2025-03-03T07:00:00Z", "2025-03-03T12:00:00Z") },
        { "computer_sessions", sessionRow(owner, "2025-03-03T21:00:00Z", "2025-03-04T01:00:00Z", true) },
        { "timeline_events", eventRow(owner, "mac_app_focus", "2025-03-03T08:00:00Z", "2025-03-03T09:00:00Z", editor) },
        { "timeline_events", eventRow(owner, "mac_app_focus", "2025-03-03T08:30:00Z", "2025-03-03T09:30:00Z", editor) },
        { "timeline_events",
            eventRow(owner, "mac_app_focus", "2025-03-03T10:00:00Z", "2025-03-03T10:10:00Z", renamed) },
        { "timeline_events", eventRow(owner, "mac_app_focus", "2025-03-03T10:00:00Z", "2025-03-03T10:05:00Z", editor) },
        { "timeline_events", eventRow(owner, "mac_app_focus", "2025-03-03T22:30:00Z", "2025-03-03T23:45:00Z", viewer) },
        { "timeline_events",
            eventRow(owner, "mac_app_focus", "2025-03-03T11:00:00Z", "2025-03-03T11:20:00Z", R"({"bundleId":5})") },
        { "timeline_events", eventRow(owner, "mac_app_focus", "2025-03-03T11:30:00Z", "2025-03-03T11:40:00Z", "{}") },
        { "timeline_events", eventRow(owner, "phone_steps", "2025-03-03T09:00:00Z", "2025-03-03T10:00:00Z") },
        { "timeline_events", eventRow(owner, "mac_user_active", "2025-03-03T08:00:00Z", "2025-03-03T08:40:00Z") },
        { "timeline_events", eventRow(owner, "mac_user_active", "2025-03-03T08:20:00Z", "2025-03-03T09:00:00Z") },
        { "timeline_events", eventRow(owner, "mac_user_active", "2025-03-03T22:50:00Z", "2025-03-03T23:10:00Z") },
        { "timeline_events", eventRow(owner, "mac_meeting", "2025-03-03T09:00:00Z", "2025-03-03T09:20:00Z") },
        { "timeline_events", eventRow(owner, "mac_app_focus", "2025-03-04T05:00:00Z", "2025-03-04T05:30:00Z", editor) },
    };
    for (const auto &[table, row] : rows) {
        test::awaitTask(local.backend.upsert({ QLatin1StringView(table), QJsonArray { row },
            QLatin1StringView(table) == u"computer_sessions" ? u"user_id,client_id"_qs : u"client_id,user_id"_qs,
            false }));
    }
    writeStoredStart(
        local.databasePath(), rows.back().second.value(u"client_id").toString(), u"2025-03-04 05:00:00"_qs);

    SelectsOnly selects(local.backend);
    for (const ReportFormat format : { ReportFormat::Json, ReportFormat::Text }) {
        const ReportRequest request { kDay, kDay.addDays(1), format, {} };
        const Outcome spans = report(&local.backend, request, "2025-03-04T00:55:00Z");
        const Outcome selected = report(&selects, request, "2025-03-04T00:55:00Z");
        EXPECT_EQ(spans.status, 0);
        EXPECT_EQ(spans.errors.toStdString(), "lumack report: 1 row could not be read and is left out\n");
        EXPECT_EQ(spans.errors, selected.errors);
        EXPECT_EQ(spans.output.toStdString(), selected.output.toStdString());
        if (format == ReportFormat::Json) {
            // Editor covers 08:00-09:30 and 10:00-10:10 once, named by its latest row of 10:00.
            const QJsonArray apps = QJsonDocument::fromJson(spans.output).object().value(u"apps").toArray();
            ASSERT_EQ(apps.size(), 3) << spans.output.toStdString();
            EXPECT_EQ(apps[0].toObject().value(u"seconds").toInteger(), 100 * 60);
            EXPECT_EQ(apps[1].toObject().value(u"appName").toString(), u"Viewer");
            EXPECT_EQ(totalsOf(spans).value(u"activeSeconds").toInteger(), 80 * 60);
        }
    }
}

TEST(ReportCommandTest, ARowThatCannotBeReadIsLeftOutAndCounted)
{
    test::TempLocalBackend local;
    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    // The odd start sorts after the good row's ("2025-03-02T…" < "2025-03-03 …"): it is the last
    // row read, where the next read would start.
    const QJsonObject good = eventRow(owner, "mac_app_focus", "2025-03-02T23:10:00Z", "2025-03-02T23:20:00Z",
        R"({"appName":"Editor","bundleId":"com.example.editor","durationSeconds":600})");
    const QJsonObject odd = eventRow(owner, "mac_app_focus", "2025-03-03T05:00:00Z", "2025-03-03T05:30:00Z");
    test::awaitTask(
        local.backend.upsert({ u"timeline_events"_qs, QJsonArray { good, odd }, u"client_id,user_id"_qs, false }));
    writeStoredStart(local.databasePath(), odd.value(u"client_id").toString(), u"2025-03-03 05:00:00"_qs);

    const Outcome outcome = report(&local.backend, jsonOfTheDay());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.errors.toStdString(), "lumack report: 1 row could not be read and is left out\n");
    EXPECT_EQ(totalsOf(outcome).value(u"focusSeconds").toInteger(), 600) << outcome.output.toStdString();
}

TEST(ReportCommandTest, FailuresOfTheBackendEndWithTheirReason)
{
    test::SignedInSupabase hosted;
    backend::SupabaseClient signedOut(hosted.fake.url(), hosted.fake.anonKey(), hosted.network);
    for (const ReadFailure &c : readFailures(hosted, signedOut, kOwner, "report")) {
        const Outcome outcome = report(c.arrange(), jsonOfTheDay());
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_TRUE(outcome.output.isEmpty()) << c.name;
        EXPECT_TRUE(outcome.errors.startsWith("lumack report: ")) << c.name;
        EXPECT_TRUE(outcome.errors.contains(c.reason)) << c.name << ": " << outcome.errors.toStdString();
    }
}

TEST(ReportCommandTest, ADayWithoutDataIsSaidAndSucceeds)
{
    test::TempLocalBackend local;
    struct Case
    {
        const char *name;
        backend::BackendClient *backend;
        ReportFormat format;
        const char *output;
        const char *errors;
    };
    const char *noData = "No data for Mon 2025-03-03.\n";
    const Case cases[] = {
        { "text from an empty store", &local.backend, ReportFormat::Text, noData, "" },
        { "text before anything was recorded", nullptr, ReportFormat::Text, noData, "" },
        { "json", &local.backend, ReportFormat::Json, nullptr, noData },
    };
    for (const Case &c : cases) {
        const Outcome outcome = report(c.backend, { kDay, kDay, c.format, {} });
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.errors.toStdString(), c.errors) << c.name;
        if (c.output)
            EXPECT_EQ(outcome.output.toStdString(), c.output) << c.name;
        else
            EXPECT_FALSE(QJsonDocument::fromJson(outcome.output).object().value(u"hasData").toBool(true)) << c.name;
    }
}

TEST(ReportCommandTest, WritesTheOutputFileInTheAskedFormat)
{
    test::TempLocalBackend local;
    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    test::awaitTask(local.backend.upsert(
        { u"computer_sessions"_qs, QJsonArray { sessionRow(owner, "2025-03-03T08:00:00Z", "2025-03-03T10:00:00Z") },
            u"user_id,client_id"_qs, false }));
    QTemporaryDir dir;
    struct Case
    {
        ReportFormat format;
        const char *file;
        QByteArray begins;
    };
    const Case cases[] = {
        { ReportFormat::Text, "day.txt", "Usage report: Mon 2025-03-03" },
        { ReportFormat::Json, "day.json", "{" },
        { ReportFormat::Svg, "day.svg", "<?xml" },
        { ReportFormat::Png, "day.png", "\x89PNG\r\n" },
    };
    for (const Case &c : cases) {
        const QString file = dir.filePath(QLatin1StringView(c.file));
        const Outcome outcome = report(&local.backend, { kDay, kDay, c.format, file });
        EXPECT_EQ(outcome.status, 0) << c.file << ": " << outcome.errors.toStdString();
        EXPECT_TRUE(outcome.output.isEmpty()) << c.file;
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << c.file;
        EXPECT_TRUE(written.readAll().startsWith(c.begins)) << c.file;
    }
    const Outcome unwritable
        = report(&local.backend, { kDay, kDay, ReportFormat::Text, dir.filePath(u"missing/folder/day.txt"_qs) });
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(unwritable.errors.startsWith("lumack report: cannot write ")) << unwritable.errors.toStdString();
}

/// A disk that refuses the report's bytes fails the report with the system's reason, and a file
/// written before keeps its content: the full device refuses them as a full disk does, and a file
/// size limit refuses them in a regular file.
TEST(ReportCommandTest, AnOutputTheDiskRefusesFailsInTheSystemsWords)
{
    QTemporaryDir dir;
    const QString kept = dir.filePath(u"day.txt"_qs);
    test::writeFile(kept, "the report of yesterday");
    struct Case
    {
        QString file;
        rlim_t sizeLimit; ///< RLIM_INFINITY: none
        int error;
    };
    const Case cases[] = {
        { u"/dev/full"_qs, RLIM_INFINITY, ENOSPC },
        { kept, 4, EFBIG },
        { dir.filePath(u"new.txt"_qs), 4, EFBIG },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        struct rlimit previous
        {
        };
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous;
        limited.rlim_cur = c.sizeLimit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const Outcome outcome = report(nullptr, { kDay, kDay, ReportFormat::Text, c.file });
        ::setrlimit(RLIMIT_FSIZE, &previous);
        ::signal(SIGXFSZ, previousHandler);

        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.errors.toStdString(),
            QStringLiteral("lumack report: cannot write %1: %2\n").arg(c.file, qt_error_string(c.error)).toStdString());
    }
    EXPECT_EQ(test::readFile(kept), "the report of yesterday");
    EXPECT_FALSE(QFile::exists(dir.filePath(u"new.txt"_qs)));
}

/// The output name decides how the report reaches it: a regular file (or a new name) is replaced
/// whole, a FIFO is written into and stays a FIFO, and what can hold no report is refused as it is.
TEST(ReportCommandTest, OutputIsReplacedOnlyWhenItIsARegularFile)
{
    QTemporaryDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(u"fifo"_qs));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Opened for reading first and without blocking, so that the report's writer finds a reader
    // and the test never waits on a FIFO that was replaced.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const QString socket = dir.filePath(u"socket"_qs);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(socket).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_qs));
    QFile old(dir.filePath(u"old.txt"_qs));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("an older, longer report than today's") > 0);
    old.close();

    const auto typeOf = [](const QString &path) {
        struct stat status
        {
        };
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
    };
    struct Case
    {
        const char *name;
        int status;
        mode_t typeAfter;
        const char *message = "";
    };
    const Case cases[] = {
        { "fifo", 0, S_IFIFO },
        { "old.txt", 0, S_IFREG },
        { "new.txt", 0, S_IFREG },
        { "socket", 1, S_IFSOCK, "is not a regular file" },
        { "folder", 1, S_IFDIR, "is not a regular file" },
        // A device is written into, and its failure is told in the system's words.
        { "/dev/full", 1, S_IFCHR, "No space left on device" },
    };
    for (const Case &c : cases) {
        const QString name = QLatin1StringView(c.name);
        const QString file = name.startsWith(u'/') ? name : dir.filePath(name);
        const Outcome outcome = report(nullptr, { kDay, kDay, ReportFormat::Text, file });
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.errors.toStdString();
        EXPECT_EQ(typeOf(file), c.typeAfter) << c.name;
        EXPECT_TRUE(outcome.errors.contains(c.message)) << c.name << ": " << outcome.errors.toStdString();
        if (c.typeAfter == S_IFREG) {
            QFile written(file);
            ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << c.name;
            EXPECT_EQ(written.readAll(), "No data for Mon 2025-03-03.\n") << c.name;
        }
    }
    char received[256] {};
    const ssize_t length = ::read(reader, received, sizeof received);
    EXPECT_EQ(QByteArray(received, std::max<ssize_t>(length, 0)), "No data for Mon 2025-03-03.\n");
    ::close(reader);
    ::close(listening);
}

TEST(ReportCommandTest, ArgumentsChooseTheDaysAndTheFormat)
{
    const QDate today(2025, 3, 9);
    struct Case
    {
        QStringList arguments;
        int status; ///< -1: a request
        ReportRequest request;
        const char *message = "";
    };
    const std::vector<Case> cases {
        { {}, -1, { today, today, ReportFormat::Text, {} } },
        { { u"--day"_qs, u"2024-02-29"_qs }, -1, { QDate(2024, 2, 29), QDate(2024, 2, 29), ReportFormat::Text, {} } },
        { { u"--from"_qs, u"2025-03-01"_qs, u"--to"_qs, u"2025-03-31"_qs, u"--format"_qs, u"svg"_qs, u"--output"_qs,
              u"march.svg"_qs },
            -1, { QDate(2025, 3, 1), QDate(2025, 3, 31), ReportFormat::Svg, u"march.svg"_qs } },
        { { u"--day"_qs, u"2025-02-29"_qs }, 2, {}, "--day \"2025-02-29\" is not a date; write it as YYYY-MM-DD" },
        { { u"--day"_qs, u"2025-3-1"_qs }, 2, {}, "is not a date" },
        { { u"--day"_qs, u"today"_qs }, 2, {}, "is not a date" },
        { { u"--from"_qs, u"2025-03-01"_qs }, 2, {}, "--from and --to go together" },
        { { u"--day"_qs, u"2025-03-01"_qs, u"--from"_qs, u"2025-03-01"_qs, u"--to"_qs, u"2025-03-02"_qs }, 2, {},
            "either --day or --from and --to" },
        { { u"--from"_qs, u"2025-03-02"_qs, u"--to"_qs, u"2025-03-01"_qs }, 2, {}, "--to is before --from" },
        { { u"--format"_qs, u"pdf"_qs }, 2, {}, "unknown format \"pdf\"" },
        { { u"--from"_qs, u"2025-03-01"_qs, u"--to"_qs, u"2025-04-01"_qs, u"--format"_qs, u"png"_qs }, 2, {},
            "a picture shows at most 31 days" },
        { { u"march"_qs }, 2, {}, "unexpected argument" },
        { { u"--from"_qs, u"2020-01-01"_qs, u"--to"_qs, u"2025-01-03"_qs }, -1,
            { QDate(2020, 1, 1), QDate(2025, 1, 3), ReportFormat::Text, {} } },
        { { u"--from"_qs, u"2020-01-01"_qs, u"--to"_qs, u"2025-01-04"_qs, u"--format"_qs, u"json"_qs }, 2, {},
            "a report covers at most 1830 days" },
        { { u"--from"_qs, u"0001-01-01"_qs, u"--to"_qs, u"9998-12-31"_qs }, 2, {}, "at most 1830 days" },
        { { u"--day"_qs, u"9999-12-30"_qs }, -1, { QDate(9999, 12, 30), QDate(9999, 12, 30), ReportFormat::Text, {} } },
        { { u"--day"_qs, u"9999-12-31"_qs }, 2, {}, "the last day a report can show is 9999-12-30" },
        { { u"--from"_qs, u"9999-12-30"_qs, u"--to"_qs, u"9999-12-31"_qs }, 2, {}, "the last day a report can show" },
    };
    for (const Case &c : cases) {
        const std::string name = c.arguments.join(u' ').toStdString();
        QBuffer output;
        QBuffer errors;
        output.open(QIODevice::WriteOnly);
        errors.open(QIODevice::WriteOnly);
        const auto parsed = parseReportArguments(QStringList { u"lumack"_qs } + c.arguments, today, output, errors);
        if (c.status >= 0) {
            ASSERT_TRUE(std::holds_alternative<int>(parsed)) << name;
            EXPECT_EQ(std::get<int>(parsed), c.status) << name;
            EXPECT_TRUE(errors.data().startsWith("lumack report: ")) << name;
            EXPECT_TRUE(errors.data().contains(c.message)) << name << ": " << errors.data().toStdString();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ReportRequest>(parsed)) << name << ": " << errors.data().toStdString();
        const ReportRequest &request = std::get<ReportRequest>(parsed);
        EXPECT_EQ(request.from, c.request.from) << name;
        EXPECT_EQ(request.to, c.request.to) << name;
        EXPECT_EQ(request.format, c.request.format) << name;
        EXPECT_EQ(request.outputFile, c.request.outputFile) << name;
    }
}

} // namespace
} // namespace lumack::cli
