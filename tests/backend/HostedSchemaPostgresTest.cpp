#include "ClientReplay.h"
#include "FakePostgrest.h"
#include "PostgresCluster.h"
#include "PostgrestSql.h"
#include "TaskRunner.h"
#include "account/UserDevicesService.h"
#include "backend/local/HostedMigration.h"
#include "backend/local/LocalTableSchema.h"
#include "delivery/ComputerSessionsService.h"
#include "delivery/TimelinePusher.h"
#include "report/ReportQuery.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "sources/AffectorSourceStateService.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

// The hosted project's migration on a real PostgreSQL 15: the schema it builds is the one the
// table description states, and every request the application's table services send is
// accepted there as by the loopback stand-in, with the same rows and answers, under the same
// row-level security.
namespace lumack::test {
namespace {

using backend::local::ColumnSpec;
using backend::local::TableSpec;
using signals::Instant;

const QUuid kAlice = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QUuid kBob = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000B2");

Instant at(const char *text)
{
    return *signals::parseIsoInstant(QString::fromLatin1(text), signals::FractionalSeconds::Allow);
}

/// What Supabase gives every project before its migrations run: the three API roles, the auth
/// schema with its users and `auth.uid()` reading the caller's claims as PostgREST sets them.
constexpr char kSupabaseScaffolding[] = R"(
create role anon nologin noinherit;
create role authenticated nologin noinherit;
create role service_role nologin noinherit bypassrls;
create schema auth;
create table auth.users (id uuid primary key, email text);
create function auth.uid() returns uuid language sql stable as $$
  select coalesce(
    nullif(current_setting('request.jwt.claim.sub', true), ''),
    (nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub')
  )::uuid
$$;
grant usage on schema auth to anon, authenticated, service_role;
grant usage on schema public to anon, authenticated, service_role;
)";

class HostedSchemaPostgresTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QString error;
        s_cluster = PostgresCluster::start(error);
        s_startError = error;
        if (!s_cluster)
            return;
        QFile file(QStringLiteral(LUMACK_HOSTED_MIGRATION));
        if (!file.open(QIODevice::ReadOnly)) {
            s_startError = QStringLiteral("cannot read the migration ") + file.fileName();
            return;
        }
        const QString migration = QString::fromUtf8(file.readAll());
        s_scaffolding = s_cluster->run(QString::fromLatin1(kSupabaseScaffolding)
            + QStringLiteral("insert into auth.users (id) values ('%1'), ('%2');").arg(lowerId(kAlice), lowerId(kBob)));
        s_firstApply = s_cluster->run(migration);
        s_secondApply = s_cluster->run(migration);
    }
    static void TearDownTestSuite() { s_cluster.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_cluster) << s_startError.toStdString();
        ASSERT_TRUE(s_scaffolding.ok) << s_scaffolding.errorText.toStdString();
        ASSERT_TRUE(s_firstApply.ok) << s_firstApply.errorText.toStdString();
        // Each case starts from empty tables, whichever cases ran before it in this cluster.
        QStringList tables;
        for (const TableSpec &table : backend::local::localTables())
            tables << QStringLiteral("public.\"%1\"").arg(table.tableName());
        const SqlOutcome emptied = sql(QStringLiteral("truncate %1;").arg(tables.join(u',')));
        ASSERT_TRUE(emptied.ok) << emptied.errorText.toStdString();
    }

    static SqlOutcome sql(const QString &text) { return s_cluster->run(text); }

    static inline std::unique_ptr<PostgresCluster> s_cluster;
    static inline QString s_startError;
    static inline SqlOutcome s_scaffolding;
    static inline SqlOutcome s_firstApply;
    static inline SqlOutcome s_secondApply;
};

TEST_F(HostedSchemaPostgresTest, BuildsTheDescribedTablesAndAppliesOverItself)
{
    EXPECT_TRUE(s_secondApply.ok) << "a second application fails: " << s_secondApply.errorText.toStdString();
    for (const TableSpec &table : backend::local::localTables()) {
        SCOPED_TRACE(table.name);
        const SqlOutcome columns = sql(
            QStringLiteral("select json_agg(json_build_object('name', column_name, 'type', data_type, 'notNull', "
                           "is_nullable = 'NO', 'hasDefault', column_default is not null) order by ordinal_position) "
                           "from information_schema.columns where table_schema = 'public' and table_name = '%1';")
                .arg(table.tableName()));
        ASSERT_TRUE(columns.ok) << columns.errorText.toStdString();
        const QJsonArray built = QJsonDocument::fromJson(columns.output.toUtf8()).array();
        ASSERT_EQ(built.size(), qsizetype(table.columns.size())) << columns.output.toStdString();
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            const ColumnSpec &column = table.columns[i];
            const QJsonObject actual = built[qsizetype(i)].toObject();
            SCOPED_TRACE(column.name);
            EXPECT_EQ(actual[u"name"].toString().toStdString(), column.name);
            EXPECT_EQ(actual[u"type"].toString().toStdString(), backend::local::postgresType(column.type));
            EXPECT_EQ(actual[u"notNull"].toBool(), column.notNull);
            EXPECT_EQ(actual[u"hasDefault"].toBool(), keptByBackend(column) || column.defaultSql != nullptr);
        }

        const SqlOutcome facts = sql(QStringLiteral(
            "select json_build_object("
            "'unique', (select json_agg(conname order by conname) from pg_constraint "
            "  where conrelid = 'public.%1'::regclass and contype = 'u'),"
            "'checks', (select count(*) from pg_constraint where conrelid = 'public.%1'::regclass and contype = 'c'),"
            "'rowSecurity', (select relrowsecurity from pg_class where oid = 'public.%1'::regclass),"
            "'policies', (select json_agg(cmd || ' to ' || array_to_string(roles, ',') order by cmd) from pg_policies "
            "  where schemaname = 'public' and tablename = '%1'),"
            "'indexes', (select coalesce(json_agg(indexname order by indexname), '[]') from pg_indexes "
            "  where schemaname = 'public' and tablename = '%1' and indexname not like '%_pkey' "
            "  and indexname not like '%_key'),"
            "'realtime', exists (select 1 from pg_publication_tables where pubname = 'supabase_realtime' "
            "  and schemaname = 'public' and tablename = '%1'));")
                                         .arg(table.tableName()));
        ASSERT_TRUE(facts.ok) << facts.errorText.toStdString();
        const QJsonObject catalog = QJsonDocument::fromJson(facts.output.toUtf8()).object();

        QStringList uniqueKey;
        for (const char *name : table.uniqueKey)
            uniqueKey << QString::fromLatin1(name);
        // The stand-in names the constraint in its refusals as the database does.
        EXPECT_EQ(catalog[u"unique"], QJsonArray { supabaseTable(table.tableName())->constraintName(uniqueKey) });
        const auto checks = std::count_if(table.columns.begin(), table.columns.end(),
            [](const ColumnSpec &column) { return column.check != backend::local::ColumnCheck::None; });
        EXPECT_EQ(catalog[u"checks"].toInteger(), checks);
        EXPECT_TRUE(catalog[u"rowSecurity"].toBool());
        EXPECT_EQ(catalog[u"policies"],
            (QJsonArray { QStringLiteral("DELETE to authenticated"), QStringLiteral("INSERT to authenticated"),
                QStringLiteral("SELECT to authenticated"), QStringLiteral("UPDATE to authenticated") }));
        QJsonArray indexes;
        for (const auto &index : table.indexes)
            indexes.append(QString::fromLatin1(index.name));
        EXPECT_EQ(catalog[u"indexes"], indexes);
        EXPECT_EQ(catalog[u"realtime"].toBool(), table.realtime);
    }
}

/// Nothing is paused.
struct NoPausedSources final : signals::PausedSources
{
    bool isPaused(const QString &) const override { return false; }
};

/// Alice's day as the application writes and reads it, each step replayed at once.
void runAlicesDay(ClientReplay &replay)
{
    backend::BackendClient &client = replay.client();
    delivery::ComputerSessionsService sessions(client);
    NoPausedSources nothingPaused;
    delivery::TimelinePusher pusher(
        client, sessions, nothingPaused, []() -> QCoro::Task<QString> { co_return QStringLiteral("ko"); });
    account::UserDevicesService devices(client);
    sources::AffectorSourceStateService states(client);
    const auto step = [&](QCoro::Task<void> task) {
        runTask(std::move(task));
        replay.replayNew();
    };

    const QUuid first = *signals::uuidFromText(u"0D9E0000-0000-4000-8000-000000000001");
    const QUuid second = *signals::uuidFromText(u"0D9E0000-0000-4000-8000-000000000002");
    delivery::ComputerSessionDTO session { std::nullopt, kAlice, QStringLiteral("mac-7f3a"), first,
        at("2025-03-01T09:15:00Z"), at("2025-03-01T09:16:00Z"), 60, false, QStringLiteral("active_use"), true, 1,
        std::nullopt, std::nullopt };
    step(sessions.upsert(session));
    session.endedAt = at("2025-03-01T11:15:00Z");
    session.durationSeconds = 7200;
    session.hadVideoExtension = true;
    session.isActive = false;
    step(sessions.upsert(session));
    delivery::ComputerSessionDTO open = session;
    open.clientId = second;
    open.startedAt = at("2025-03-01T23:50:00Z");
    open.endedAt = at("2025-03-02T00:00:00Z");
    open.durationSeconds = 600;
    open.isActive = true;
    step(sessions.upsert(open));
    // A cutoff an hour ahead: every open row of the device counts as stale.
    step(sessions.closeStaleSessions(kAlice, QStringLiteral("mac-7f3a"), std::nullopt, std::chrono::seconds(-3600)));

    const auto push = [&](delivery::TimelinePusher::Row row) -> QCoro::Task<void> {
        EXPECT_TRUE(co_await pusher.push(row, kAlice));
    };
    delivery::TimelinePusher::Row focus { *signals::uuidFromText(u"7E1D0000-0000-4000-8000-000000000001"),
        at("2025-03-01T09:15:00.123456Z"), at("2025-03-01T09:35:00.5Z"), 1200.376544, QStringLiteral("mac"),
        QStringLiteral("mac_app_focus"),
        QStringLiteral(R"({"appName":"Editor","bundleId":"com.example.editor","durationSeconds":1200.376544})"),
        QStringLiteral("Asia/Seoul") };
    step(push(focus));
    step(push(focus));
    delivery::TimelinePusher::Row presence { *signals::uuidFromText(u"7E1D0000-0000-4000-8000-000000000002"),
        at("2025-03-01T10:00:00.25Z"), std::nullopt, std::nullopt, QStringLiteral("mac"),
        QStringLiteral("mac_user_active"), QStringLiteral(R"({"durationSeconds":0})"), QStringLiteral("Asia/Seoul") };
    step(push(presence));
    delivery::TimelinePusher::Row meeting { *signals::uuidFromText(u"7E1D0000-0000-4000-8000-000000000003"),
        at("2025-03-01T13:00:00Z"), at("2025-03-01T13:45:00Z"), 2700, QStringLiteral("mac"),
        QStringLiteral("mac_meeting"), QStringLiteral(R"({"durationSeconds":2700})"), QStringLiteral("Asia/Seoul") };
    step(push(meeting));

    account::UserDeviceDTO device { std::nullopt, kAlice, QStringLiteral("mac-7f3a"), QStringLiteral("mac"),
        QStringLiteral("Alice's desk"), QStringLiteral("ThinkPad X1"), QStringLiteral("Debian 12"),
        QStringLiteral("1.2.0 (45)"), at("2025-03-01T09:15:05Z"), std::nullopt, std::nullopt, std::nullopt };
    step(devices.upsert(device));
    device.model.reset();
    device.osVersion.reset();
    device.appVersion.reset();
    device.lastSeenAt = at("2025-03-01T09:20:05Z");
    step(devices.upsert(device)); // the unsent optionals keep their values

    step(states.recordSignal(kAlice, QStringLiteral("mac.idle")));
    step(states.recordSignal(kAlice, QStringLiteral("mac.window_focus")));
    step(states.recordSignal(kAlice, QStringLiteral("mac.idle")));
    step([&]() -> QCoro::Task<void> {
        const QList<sources::AffectorSourceStateDTO> rows = co_await states.fetchAll(kAlice);
        EXPECT_EQ(rows.size(), 2);
    }());
    step([&]() -> QCoro::Task<void> {
        const report::FetchedRows fetched = co_await report::fetchReportRows(
            client, kAlice, { at("2025-03-01T00:00:00Z"), at("2025-03-03T00:00:00Z") });
        EXPECT_EQ(fetched.unreadableRows, 0);
    }());
}

TEST_F(HostedSchemaPostgresTest, ClientRequestsWriteAndReadTheSameRowsAsOnTheStandIn)
{
    ClientReplay replay(*s_cluster, kAlice);
    runAlicesDay(replay);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(replay.writes().size(), 12);
    EXPECT_GE(replay.reads().size(), 2);

    // Delivered again after a crash, in the same order: the same rows.
    for (const HttpRequest &request : replay.writes()) {
        const SqlOutcome outcome = sql(asCaller(postgrestSql(request), lowerId(kAlice)));
        EXPECT_TRUE(outcome.ok) << request.body.toStdString() << outcome.errorText.toStdString();
    }
    replay.expectSameRows();
}

TEST_F(HostedSchemaPostgresTest, OtherCallersNeitherSeeNorChangeTheUsersRows)
{
    ClientReplay replay(*s_cluster, kAlice);
    runAlicesDay(replay);
    ASSERT_FALSE(HasFatalFailure());

    const struct
    {
        const char *label;
        QString caller; ///< empty: the anonymous role
    } callers[] = { { "another user", lowerId(kBob) }, { "anon", QString() } };
    // Alice's writes replayed by others: first over her rows (an upsert then tries to update
    // them), then over empty tables (it tries to insert them).
    const auto tryAlicesRequests = [&](bool rowsExist) {
        for (const auto &caller : callers) {
            SCOPED_TRACE(std::string(caller.label) + (rowsExist ? ", over Alice's rows" : ", over empty tables"));
            for (const HttpRequest &request : replay.reads()) {
                const SqlOutcome outcome = sql(asCaller(postgrestSql(request), caller.caller));
                ASSERT_TRUE(outcome.ok) << outcome.errorText.toStdString();
                EXPECT_EQ(outcome.output.toStdString(), "[]") << request.rawQuery.toStdString();
            }
            for (const HttpRequest &request : replay.writes()) {
                SCOPED_TRACE(request.method.toStdString() + " " + request.body.toStdString());
                const SqlOutcome outcome = sql(asCaller(postgrestSql(request), caller.caller));
                if (request.method == "PATCH" && !caller.caller.isEmpty()) {
                    // Filtered on Alice, whose rows this user cannot see: nothing to write.
                    ASSERT_TRUE(outcome.ok) << outcome.errorText.toStdString();
                    EXPECT_EQ(outcome.output.toStdString(), "0");
                } else {
                    EXPECT_FALSE(outcome.ok);
                    EXPECT_EQ(outcome.sqlState.toStdString(), "42501") << outcome.errorText.toStdString();
                }
            }
        }
    };
    tryAlicesRequests(true);
    replay.expectSameRows();
    for (const TableSpec &table : backend::local::localTables())
        ASSERT_TRUE(sql(QStringLiteral("delete from public.\"%1\";").arg(table.tableName())).ok);
    tryAlicesRequests(false);
    for (const TableSpec &table : backend::local::localTables())
        EXPECT_EQ(tableRows(*s_cluster, table).size(), 0) << table.name;

    // A row of one's own cannot be handed to someone else either.
    const QString bobsDevice = QStringLiteral(
        R"([{"user_id":"%1","device_id":"bob-1","platform":"mac","name":"Bob","last_seen_at":"2025-03-01T09:15:00Z"}])")
                                   .arg(lowerId(kBob));
    HttpRequest insert { "POST", QStringLiteral("/rest/v1/user_devices"), "on_conflict=user_id,device_id",
        { { "prefer", "resolution=merge-duplicates" } }, bobsDevice.toUtf8() };
    const SqlOutcome inserted = sql(asCaller(postgrestSql(insert), lowerId(kBob)));
    ASSERT_TRUE(inserted.ok) << inserted.errorText.toStdString();
    HttpRequest handOver { "PATCH", QStringLiteral("/rest/v1/user_devices"), "user_id=eq." + lowerId(kBob).toLatin1(),
        {}, QStringLiteral(R"({"user_id":"%1"})").arg(lowerId(kAlice)).toUtf8() };
    const SqlOutcome handed = sql(asCaller(postgrestSql(handOver), lowerId(kBob)));
    EXPECT_EQ(handed.sqlState.toStdString(), "42501") << handed.errorText.toStdString();
}

/// The same request to the stand-in and to the database: both accept it, or both refuse it
/// with the same SQLSTATE; accepted rows hold the same values in both.
TEST_F(HostedSchemaPostgresTest, RefusesWhatTheStandInRefuses)
{
    const QString alice = lowerId(kAlice);
    const auto row = [](const QByteArray &base, const char *changes) {
        QJsonObject object = QJsonDocument::fromJson(base).object();
        const QJsonObject patch = QJsonDocument::fromJson(changes).object();
        for (auto it = patch.begin(); it != patch.end(); ++it)
            object.insert(it.key(), it.value());
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    };
    const QByteArray session = QStringLiteral(
        R"({"user_id":"%1","device_id":"mac-1","client_id":"0d9e0000-0000-4000-8000-0000000000c1",)"
        R"("started_at":"2025-03-01T09:15:00Z","ended_at":"2025-03-01T09:20:00Z","duration_seconds":300,)"
        R"("had_video_extension":false,"activity_class":"active_use","is_active":false,"schema_version":1})")
                                   .arg(alice)
                                   .toUtf8();
    const QByteArray event
        = QStringLiteral(R"({"client_id":"7e1d0000-0000-4000-8000-0000000000c1","user_id":"%1",)"
                         R"("timestamp":"2025-03-01T09:15:00.123456Z","end_timestamp":"2025-03-01T09:35:00.5Z",)"
                         R"("duration_seconds":1200.376544,"source":"mac","category":"mac_app_focus",)"
                         R"("payload_json":"{\"appName\":\"Editor\"}","confidence":1.0,)"
                         R"("client_updated_at":"2025-03-01T09:15:00.123456Z","time_zone_identifier":"Asia/Seoul"})")
              .arg(alice)
              .toUtf8();
    const QByteArray device = QStringLiteral(R"({"user_id":"%1","device_id":"mac-1","platform":"mac","name":"Desk",)"
                                             R"("last_seen_at":"2025-03-01T09:15:00Z"})")
                                  .arg(alice)
                                  .toUtf8();
    const QByteArray state = QStringLiteral(R"({"user_id":"%1","source_id":"mac.idle",)"
                                            R"("last_signal_at":"2025-03-01T09:15:00Z","schema_version":1})")
                                 .arg(alice)
                                 .toUtf8();
    const struct Case
    {
        const char *label;
        const char *table;
        const char *onConflict;
        QString body;
        const char *code; ///< empty: accepted
    } cases[] = {
        { "a session", "computer_sessions", "user_id,client_id", row(session, "{}"), "" },
        { "a duration past 32 bits", "computer_sessions", "user_id,client_id",
            row(session, R"({"duration_seconds":4294967296000})"), "" },
        // Written as text: a JSON number that passed through a double would read "1e+19".
        { "a duration past 64 bits", "computer_sessions", "user_id,client_id",
            row(session, "{}")
                .replace(QStringLiteral("\"duration_seconds\":300"),
                    QStringLiteral("\"duration_seconds\":10000000000000000000")),
            "22003" },
        { "a fractional duration", "computer_sessions", "user_id,client_id",
            row(session, R"({"duration_seconds":1.5})"), "22P02" },
        { "a negative duration", "computer_sessions", "user_id,client_id", row(session, R"({"duration_seconds":-1})"),
            "23514" },
        { "schema version 0", "computer_sessions", "user_id,client_id", row(session, R"({"schema_version":0})"),
            "23514" },
        { "an empty activity class", "computer_sessions", "user_id,client_id", row(session, R"({"activity_class":""})"),
            "23514" },
        { "no device", "computer_sessions", "user_id,client_id", row(session, R"({"device_id":null})"), "23502" },
        { "a start that is no instant", "computer_sessions", "user_id,client_id",
            row(session, R"({"started_at":"soon"})"), "22007" },
        { "a client id that is no UUID", "computer_sessions", "user_id,client_id",
            row(session, R"({"client_id":"nope"})"), "22P02" },
        { "a row of another user", "computer_sessions", "user_id,client_id",
            row(session, QStringLiteral(R"({"user_id":"%1"})").arg(lowerId(kBob)).toUtf8().constData()), "42501" },
        { "a conflict target that is no key", "computer_sessions", "device_id", row(session, "{}"), "42P10" },
        { "one bad row of two", "computer_sessions", "user_id,client_id",
            u'[' + row(session, R"({"client_id":"0d9e0000-0000-4000-8000-0000000000c2"})") + u','
                + row(session, R"({"client_id":"0d9e0000-0000-4000-8000-0000000000c3","duration_seconds":-5})") + u']',
            "23514" },
        { "an event to the microsecond", "timeline_events", "client_id,user_id", row(event, "{}"), "" },
        { "a payload that is no JSON", "timeline_events", "client_id,user_id",
            row(event, R"({"payload_json":"not json"})"), "23514" },
        { "a payload that is no object", "timeline_events", "client_id,user_id",
            row(event, R"({"payload_json":"[1]"})"), "23514" },
        { "a confidence above 1", "timeline_events", "client_id,user_id", row(event, R"({"confidence":1.5})"),
            "23514" },
        { "a negative event duration", "timeline_events", "client_id,user_id",
            row(event, R"({"duration_seconds":-0.5})"), "23514" },
        { "an empty source", "timeline_events", "client_id,user_id", row(event, R"({"source":""})"), "23514" },
        { "a device", "user_devices", "user_id,device_id", row(device, "{}"), "" },
        { "a device without platform", "user_devices", "user_id,device_id", row(device, R"({"platform":null})"),
            "23502" },
        { "a source state", "affector_source_state", "user_id,source_id", row(state, "{}"), "" },
        { "a negative signal count", "affector_source_state", "user_id,source_id",
            row(state, R"({"last_signal_count_24h":-1})"), "23514" },
    };
    FakePostgrest standIn([] { return at("2025-03-01T09:15:30Z"); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString table = QString::fromLatin1(c.table);
        const HttpRequest request { "POST", QStringLiteral("/rest/v1/") + table,
            QByteArray("on_conflict=") + c.onConflict,
            { { "prefer", "resolution=merge-duplicates" }, { "content-type", "application/json" } }, c.body.toUtf8() };
        const HttpResponse answer = standIn.handle(request, table, alice);
        const QString standInCode
            = answer.status < 300 ? QString() : QJsonDocument::fromJson(answer.body).object().value(u"code").toString();
        const SqlOutcome outcome = sql(asCaller(postgrestSql(request), alice));
        EXPECT_EQ(standInCode.toStdString(), c.code) << answer.body.toStdString();
        EXPECT_EQ(outcome.sqlState.toStdString(), c.code) << outcome.errorText.toStdString();
        if (*c.code != '\0')
            continue;
        const TableSpec &spec = *backend::local::findLocalTable(table);
        const QJsonObject sent = QJsonDocument::fromJson(c.body.toUtf8()).object();
        QJsonObject stored;
        for (const QJsonValue &candidate : tableRows(*s_cluster, spec)) {
            if (std::all_of(spec.uniqueKey.begin(), spec.uniqueKey.end(), [&](const char *name) {
                    return candidate[QLatin1StringView(name)] == sent[QLatin1StringView(name)];
                }))
                stored = candidate.toObject();
        }
        QJsonObject fakeRow;
        for (const QJsonObject &candidate : standIn.table(table)->rows()) {
            if (std::all_of(spec.uniqueKey.begin(), spec.uniqueKey.end(), [&](const char *name) {
                    return candidate[QLatin1StringView(name)] == sent[QLatin1StringView(name)];
                }))
                fakeRow = candidate;
        }
        ASSERT_FALSE(stored.isEmpty());
        for (const ColumnSpec &column : spec.columns) {
            if (!keptByBackend(column)) {
                EXPECT_EQ(shown(stored[column.columnName()]), shown(fakeRow[column.columnName()])) << column.name;
            }
        }
    }
    // The refused array wrote neither of its rows.
    const SqlOutcome partial = sql(QStringLiteral(
        "select count(*) from public.computer_sessions where client_id = '0d9e0000-0000-4000-8000-0000000000c2';"));
    EXPECT_EQ(partial.output.toStdString(), "0");
}

} // namespace
} // namespace lumack::test
