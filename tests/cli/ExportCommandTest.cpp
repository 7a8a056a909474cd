#include "cli/ExportCommand.h"
#include "backend/supabase/SupabaseClient.h"
#include "cli/ReadFailures.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/SignedInSupabase.h"
#include "support/TempLocalBackend.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumack::cli {
namespace {

const QUuid kOwner = QUuid::fromString(u"6F1B1C1E-0000-4000-8000-00000000000A");
const QUuid kStranger = QUuid::fromString(u"6F1B1C1E-0000-4000-8000-00000000000B");
const QTimeZone kBerlin(QByteArrayLiteral("Europe/Berlin"));
const QString kSessions = u"computer_sessions"_qs;
const QString kEvents = u"timeline_events"_qs;

struct Outcome
{
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

Outcome exportRows(backend::BackendClient *backend, ExportRequest request)
{
    QBuffer output;
    QBuffer errors;
    output.open(QIODevice::WriteOnly);
    errors.open(QIODevice::WriteOnly);
    const int status
        = test::awaitTask(writeExport(std::move(request), ExportSources { backend, kBerlin }, output, errors));
    return { status, output.data(), errors.data() };
}

QJsonObject sessionRow(const QUuid &user, const QString &start, const QString &device = u"DEVICE-1"_qs)
{
    return { { u"user_id"_qs, signals::uuidText(user) }, { u"device_id"_qs, device },
        { u"client_id"_qs, signals::uuidText(QUuid::createUuid()) }, { u"started_at"_qs, start },
        { u"ended_at"_qs, start }, { u"duration_seconds"_qs, 4800 }, { u"had_video_extension"_qs, false },
        { u"activity_class"_qs, u"active_use"_qs }, { u"is_active"_qs, false }, { u"schema_version"_qs, 1 } };
}

QJsonObject eventRow(const QUuid &user, const QString &category, const QString &start,
    const QString &payload = u"{\"durationSeconds\":0}"_qs)
{
    return { { u"client_id"_qs, signals::uuidText(QUuid::createUuid()) }, { u"user_id"_qs, signals::uuidText(user) },
        { u"timestamp"_qs, start }, { u"end_timestamp"_qs, start }, { u"duration_seconds"_qs, 1.5 },
        { u"source"_qs, u"mac"_qs }, { u"category"_qs, category }, { u"payload_json"_qs, payload },
        { u"confidence"_qs, 1.0 }, { u"client_updated_at"_qs, start }, { u"time_zone_identifier"_qs, QJsonValue() } };
}

/// Rows of `user` around Monday 2025-03-03 in Berlin (UTC+1), named by what tells them apart.
std::vector<std::pair<QString, QJsonObject>> recordsOf(const QUuid &user)
{
    return {
        { kSessions, sessionRow(user, u"2025-03-02T22:59:59Z"_qs) }, // Sunday, 23:59:59 local
        { kSessions, sessionRow(user, u"2025-03-02T23:00:00Z"_qs) }, // Monday, midnight local
        { kSessions, sessionRow(user, u"2025-03-04T08:00:00Z"_qs) }, // Tuesday
        { kEvents, eventRow(user, u"mac_app_focus"_qs, u"2025-03-03T08:00:00Z"_qs) },
        { kEvents, eventRow(user, u"mac_user_active"_qs, u"2025-03-03T09:00:00Z"_qs) },
        { kEvents, eventRow(user, u"mac_meeting"_qs, u"2025-03-03T22:59:59.500Z"_qs) }, // Monday's last second
        { kEvents, eventRow(user, u"phone_steps"_qs, u"2025-03-03T10:00:00Z"_qs) }, // not exported
        { kEvents, eventRow(user, u"mac_app_focus"_qs, u"2025-03-03T23:00:00Z"_qs) }, // Tuesday, midnight local
    };
}

void seedLocal(test::TempLocalBackend &local, const std::vector<std::pair<QString, QJsonObject>> &rows)
{
    QJsonArray sessions;
    QJsonArray events;
    for (const auto &[table, row] : rows)
        (table == kSessions ? sessions : events).append(row);
    test::awaitTask(local.backend.upsert({ kSessions, sessions, u"user_id,client_id"_qs, false }));
    test::awaitTask(local.backend.upsert({ kEvents, events, u"client_id,user_id"_qs, false }));
}

QList<QJsonObject> jsonLines(const QByteArray &output)
{
    QList<QJsonObject> rows;
    for (const QByteArray &line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        rows << document.object();
    }
    EXPECT_TRUE(output.isEmpty() || output.endsWith('\n'));
    return rows;
}

/// "table start [category]" of each exported row: what the range and the order decide.
QStringList startsOf(const QList<QJsonObject> &rows)
{
    QStringList starts;
    for (const QJsonObject &row : rows) {
        const bool session = row.value(u"table") == kSessions;
        starts << row.value(u"table").toString() + u' ' + row.value(session ? u"started_at" : u"timestamp").toString()
                + (session ? QString() : u' ' + row.value(u"category").toString());
    }
    return starts;
}

/// The records of an RFC 4180 text: fields unquoted, doubled quotes made single, line breaks
/// inside quotes kept. A malformed text fails the test.
QList<QStringList> csvRecords(const QByteArray &text)
{
    QList<QStringList> records;
    QStringList record;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"' && field.isEmpty()) {
            quoted = true;
        } else if (c == ',') {
            record << QString::fromUtf8(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            record << QString::fromUtf8(field);
            field.clear();
            records << record;
            record.clear();
            ++i;
        } else {
            EXPECT_FALSE(c == '"' || c == '\n' || c == '\r') << "a bare control byte at " << i;
            field += c;
        }
    }
    EXPECT_FALSE(quoted);
    EXPECT_TRUE(field.isEmpty() && record.isEmpty()) << "the last line does not end with CRLF";
    return records;
}

const char kCsvHeader[] = "table,id,user_id,device_id,client_id,started_at,ended_at,duration_seconds,"
                          "had_video_extension,activity_class,is_active,schema_version,created_at,updated_at,"
                          "timestamp,end_timestamp,source,category,payload_json,confidence,client_updated_at,"
                          "time_zone_identifier\r\n";

TEST(ExportCommandTest, ExportsTheOwnersRowsStartingInTheDaysFromTheLocalStore)
{
    test::TempLocalBackend local;
    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    seedLocal(local, recordsOf(owner));
    seedLocal(local, recordsOf(kStranger));

    const QDate monday(2025, 3, 3);
    struct Case
    {
        const char *name;
        std::optional<DayRange> days;
        QStringList starts; ///< sessions, then focus, presence and meetings, each by start
    };
    const Case cases[] = {
        { "one day", DayRange { monday, monday },
            { u"computer_sessions 2025-03-02T23:00:00+00:00"_qs,
                u"timeline_events 2025-03-03T08:00:00+00:00 mac_app_focus"_qs,
                u"timeline_events 2025-03-03T09:00:00+00:00 mac_user_active"_qs,
                u"timeline_events 2025-03-03T22:59:59.5+00:00 mac_meeting"_qs } },
        { "a range", DayRange { monday, monday.addDays(1) },
            { u"computer_sessions 2025-03-02T23:00:00+00:00"_qs, u"computer_sessions 2025-03-04T08:00:00+00:00"_qs,
                u"timeline_events 2025-03-03T08:00:00+00:00 mac_app_focus"_qs,
                u"timeline_events 2025-03-03T23:00:00+00:00 mac_app_focus"_qs,
                u"timeline_events 2025-03-03T09:00:00+00:00 mac_user_active"_qs,
                u"timeline_events 2025-03-03T22:59:59.5+00:00 mac_meeting"_qs } },
        { "every row", std::nullopt,
            { u"computer_sessions 2025-03-02T22:59:59+00:00"_qs, u"computer_sessions 2025-03-02T23:00:00+00:00"_qs,
                u"computer_sessions 2025-03-04T08:00:00+00:00"_qs,
                u"timeline_events 2025-03-03T08:00:00+00:00 mac_app_focus"_qs,
                u"timeline_events 2025-03-03T23:00:00+00:00 mac_app_focus"_qs,
                u"timeline_events 2025-03-03T09:00:00+00:00 mac_user_active"_qs,
                u"timeline_events 2025-03-03T22:59:59.5+00:00 mac_meeting"_qs } },
        { "an empty range", DayRange { monday.addDays(7), monday.addDays(8) }, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome jsonl = exportRows(&local.backend, { c.days, ExportFormat::Jsonl, {} });
        ASSERT_EQ(jsonl.status, 0) << jsonl.errors.toStdString();
        EXPECT_EQ(jsonl.errors.toStdString(), "");
        const QList<QJsonObject> rows = jsonLines(jsonl.output);
        EXPECT_EQ(startsOf(rows), c.starts);
        for (const QJsonObject &row : rows) {
            EXPECT_EQ(row.value(u"user_id").toString(), signals::uuidText(owner));
            // Every column of the table, nulls included, besides "table".
            EXPECT_EQ(row.size(), row.value(u"table") == kSessions ? 14 : 15)
                << QJsonDocument(row).toJson().constData();
        }

        const Outcome csv = exportRows(&local.backend, { c.days, ExportFormat::Csv, {} });
        ASSERT_EQ(csv.status, 0) << csv.errors.toStdString();
        EXPECT_TRUE(csv.output.startsWith(kCsvHeader)) << csv.output.toStdString();
        const QList<QStringList> records = csvRecords(csv.output);
        ASSERT_EQ(records.size(), c.starts.size() + 1);
        for (qsizetype i = 1; i < records.size(); ++i) {
            EXPECT_EQ(records[i].size(), records[0].size());
            EXPECT_EQ(records[i][0], rows[i - 1].value(u"table").toString());
            EXPECT_EQ(records[i][1], rows[i - 1].value(u"id").toString());
        }
    }

    // The values are the stored ones, typed as the table types them.
    const Outcome one = exportRows(&local.backend, { DayRange { monday, monday }, ExportFormat::Jsonl, {} });
    const QList<QJsonObject> rows = jsonLines(one.output);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].value(u"duration_seconds"), QJsonValue(4800));
    EXPECT_EQ(rows[0].value(u"is_active"), QJsonValue(false));
    EXPECT_EQ(rows[0].value(u"device_id"), u"DEVICE-1"_qs);
    EXPECT_EQ(rows[1].value(u"duration_seconds"), QJsonValue(1.5));
    EXPECT_EQ(rows[1].value(u"payload_json"), u"{\"durationSeconds\":0}"_qs);
    EXPECT_TRUE(rows[1].value(u"time_zone_identifier").isNull());
    EXPECT_TRUE(one.output.startsWith("{\"table\":\"computer_sessions\",\"id\":")) << one.output.toStdString();
}

TEST(ExportCommandTest, ReadsMoreRowsThanOneReadHoldsEachOnceInOrder)
{
    // Pairs of rows share a start, and a read of 1000 rows ends inside a pair: the pair's second
    // row is neither lost nor written twice.
    test::TempLocalBackend local;
    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    std::vector<std::pair<QString, QJsonObject>> rows;
    const QDateTime first(QDate(2025, 3, 3), QTime(0, 0), kBerlin);
    for (int i = 0; i < 1201; ++i) {
        const QString start = first.addSecs(i / 2).toUTC().toString(Qt::ISODate);
        rows.emplace_back(kEvents, eventRow(owner, u"mac_user_active"_qs, start));
    }
    seedLocal(local, rows);
    const QDate monday(2025, 3, 3);
    const Outcome outcome = exportRows(&local.backend, { DayRange { monday, monday }, ExportFormat::Jsonl, {} });
    ASSERT_EQ(outcome.status, 0) << outcome.errors.toStdString();
    const QList<QJsonObject> exported = jsonLines(outcome.output);
    ASSERT_EQ(exported.size(), 1201);
    std::set<QString> ids;
    for (qsizetype i = 0; i < exported.size(); ++i) {
        ids.insert(exported[i].value(u"id").toString());
        if (i == 0)
            continue;
        const QString previous = exported[i - 1].value(u"timestamp").toString();
        const QString start = exported[i].value(u"timestamp").toString();
        EXPECT_TRUE(previous < start
            || (previous == start && exported[i - 1].value(u"id").toString() < exported[i].value(u"id").toString()))
            << "row " << i;
    }
    EXPECT_EQ(ids.size(), 1201u);
}

TEST(ExportCommandTest, ControlCharactersAndQuotesKeepEachRowOneRecord)
{
    test::TempLocalBackend local;
    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    const QString device = u"Desk\r\nTop, \"the\"\x01\x1f\x7f\t\\ end"_qs;
    const QString payload = u"{\"appName\":\"Ed\\nit,\\\"or\\\"\\u0007\",\"bundleId\":\"a.b\"}"_qs;
    seedLocal(local,
        { { kSessions, sessionRow(owner, u"2025-03-03T08:00:00Z"_qs, device) },
            { kEvents, eventRow(owner, u"mac_app_focus"_qs, u"2025-03-03T08:00:00Z"_qs, payload) } });

    const Outcome jsonl = exportRows(&local.backend, { std::nullopt, ExportFormat::Jsonl, {} });
    ASSERT_EQ(jsonl.status, 0) << jsonl.errors.toStdString();
    EXPECT_EQ(jsonl.output.count('\n'), 2) << jsonl.output.toStdString();
    const QList<QJsonObject> rows = jsonLines(jsonl.output);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(u"device_id").toString(), device);
    EXPECT_EQ(rows[1].value(u"payload_json").toString(), payload);
    EXPECT_TRUE(jsonl.output.contains(R"("device_id":"Desk\r\nTop, \"the\"\u0001\u001f\u007f\t\\ end")"))
        << jsonl.output.toStdString();

    const Outcome csv = exportRows(&local.backend, { std::nullopt, ExportFormat::Csv, {} });
    ASSERT_EQ(csv.status, 0) << csv.errors.toStdString();
    EXPECT_TRUE(csv.output.contains(",\"Desk\r\nTop, \"\"the\"\"\x01\x1f\x7f\t\\ end\",")) << csv.output.toStdString();
    const QList<QStringList> records = csvRecords(csv.output);
    ASSERT_EQ(records.size(), 3);
    const qsizetype deviceColumn = records[0].indexOf(u"device_id"_qs);
    const qsizetype payloadColumn = records[0].indexOf(u"payload_json"_qs);
    EXPECT_EQ(records[1][deviceColumn], device);
    EXPECT_EQ(records[2][payloadColumn], payload);
}

TEST(ExportCommandTest, CsvTellsNullFromEmptyTextAndWritesNumbersAsJsonDoes)
{
    const ExportTable tables[] = { { u"t"_qs, { u"a"_qs, u"b"_qs } }, { u"u"_qs, { u"b"_qs, u"c"_qs } } };
    struct Case
    {
        const char *name;
        qsizetype table;
        QJsonObject row;
        const char *csv;
        const char *jsonl;
    };
    const Case cases[] = {
        { "null and empty text", 0, { { u"a"_qs, QJsonValue() }, { u"b"_qs, u""_qs } }, "t,,\"\",\r\n",
            "{\"table\":\"t\",\"a\":null,\"b\":\"\"}\n" },
        { "a missing column is null", 1, { { u"c"_qs, true } }, "u,,,true\r\n",
            "{\"table\":\"u\",\"b\":null,\"c\":true}\n" },
        { "numbers", 0, { { u"a"_qs, QJsonValue(qint64(9007199254740993)) }, { u"b"_qs, 0.1 } },
            "t,9007199254740993,0.1,\r\n", "{\"table\":\"t\",\"a\":9007199254740993,\"b\":0.1}\n" },
        { "a JSON object", 1, { { u"b"_qs, QJsonObject { { u"k"_qs, u"v,w"_qs } } } },
            "u,,\"{\"\"k\"\":\"\"v,w\"\"}\",\r\n", "{\"table\":\"u\",\"b\":{\"k\":\"v,w\"},\"c\":null}\n" },
        { "text outside ASCII", 0, { { u"a"_qs, u"한글 é"_qs } }, "t,한글 é,,\r\n",
            "{\"table\":\"t\",\"a\":\"한글 é\",\"b\":null}\n" },
    };
    const ExportRowWriter csv(ExportFormat::Csv, tables);
    const ExportRowWriter jsonl(ExportFormat::Jsonl, tables);
    EXPECT_EQ(csv.header().toStdString(), "table,a,b,c\r\n");
    EXPECT_TRUE(jsonl.header().isEmpty());
    for (const Case &c : cases) {
        QByteArray csvLine;
        QByteArray jsonLine;
        csv.append(csvLine, c.table, c.row);
        jsonl.append(jsonLine, c.table, c.row);
        EXPECT_EQ(csvLine.toStdString(), c.csv) << c.name;
        EXPECT_EQ(jsonLine.toStdString(), c.jsonl) << c.name;
    }
}

TEST(ExportCommandTest, ReadsTheSignedInUsersRowsFromTheHostedProjectPageByPage)
{
    test::SignedInSupabase hosted;
    // Answers capped at 2 rows, and three focus rows at one start: the run of rows at a start is
    // cut by the cap and read on by id.
    hosted.fake.setMaxRows(2);
    for (const QUuid &user : { kOwner, kStranger }) {
        for (const auto &[table, row] : recordsOf(user))
            hosted.fake.seedRow(table, row);
        for (int i = 0; i < 2; ++i)
            hosted.fake.seedRow(kEvents, eventRow(user, u"mac_app_focus"_qs, u"2025-03-03T08:00:00Z"_qs));
    }
    const QDate monday(2025, 3, 3);
    const Outcome outcome
        = exportRows(&hosted.clientFor(kOwner), { DayRange { monday, monday }, ExportFormat::Jsonl, {} });
    ASSERT_EQ(outcome.status, 0) << outcome.errors.toStdString();
    const QList<QJsonObject> rows = jsonLines(outcome.output);
    QStringList starts = startsOf(rows);
    for (QString &start : starts)
        start.replace(u"+00:00"_qs, u"Z"_qs);
    EXPECT_EQ(starts,
        QStringList(
            { u"computer_sessions 2025-03-02T23:00:00Z"_qs, u"timeline_events 2025-03-03T08:00:00Z mac_app_focus"_qs,
                u"timeline_events 2025-03-03T08:00:00Z mac_app_focus"_qs,
                u"timeline_events 2025-03-03T08:00:00Z mac_app_focus"_qs,
                u"timeline_events 2025-03-03T09:00:00Z mac_user_active"_qs,
                u"timeline_events 2025-03-03T22:59:59.5Z mac_meeting"_qs }))
        << starts.join(u'\n').toStdString();
    std::set<QString> ids;
    for (const QJsonObject &row : rows) {
        ids.insert(row.value(u"id").toString());
        EXPECT_EQ(QUuid::fromString(row.value(u"user_id").toString()), kOwner);
    }
    EXPECT_EQ(ids.size(), rows.size());

    // The reads ask for the user's rows themselves (row-level security is not the only guard), and
    // no read grows with what was read before it.
    const QByteArray byOwner = "user_id=eq." + signals::uuidText(kOwner).toLatin1();
    int reads = 0;
    for (const test::HttpRequest &request : hosted.fake.requests()) {
        if (request.method != "GET")
            continue;
        ++reads;
        EXPECT_TRUE(request.rawQuery.contains(byOwner)) << request.rawQuery.toStdString();
        EXPECT_LE(request.rawQuery.count('&'), 6) << request.rawQuery.toStdString();
    }
    EXPECT_GT(reads, 8);
}

TEST(ExportCommandTest, FailuresOfTheBackendEndWithTheirReason)
{
    test::SignedInSupabase hosted;
    backend::SupabaseClient signedOut(hosted.fake.url(), hosted.fake.anonKey(), hosted.network);
    for (const ReadFailure &c : readFailures(hosted, signedOut, kOwner, "export")) {
        const Outcome outcome = exportRows(c.arrange(), { std::nullopt, ExportFormat::Csv, {} });
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_TRUE(outcome.errors.startsWith("lumack export: ")) << c.name;
        EXPECT_TRUE(outcome.errors.contains(c.reason)) << c.name << ": " << outcome.errors.toStdString();
    }
}

/// A regular file is replaced only by a finished export: a read that fails on the way leaves the
/// file as it was. What cannot hold rows is refused before anything is read.
TEST(ExportCommandTest, OutputFileIsReplacedOnlyByAFinishedExport)
{
    QTemporaryDir dir;
    test::SignedInSupabase hosted;
    hosted.fake.setMaxRows(1);
    for (const auto &[table, row] : recordsOf(kOwner))
        hosted.fake.seedRow(table, row);
    const QString old = dir.filePath(u"old.csv"_qs);
    const QByteArray oldText = "an older export\n";
    const auto writeOld = [&] {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(oldText) == oldText.size());
    };
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder"_qs));
    const QByteArray fifo = QFile::encodeName(dir.filePath(u"fifo"_qs));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    writeOld();
    // The sessions are read, then the focus rows fail.
    hosted.fake.addFault("GET", u"/rest/v1/timeline_events"_qs, { 503, R"({"message":"busy"})", {} });
    const Outcome failed = exportRows(&hosted.clientFor(kOwner), { std::nullopt, ExportFormat::Csv, old });
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.errors.contains("HTTP 503")) << failed.errors.toStdString();
    EXPECT_EQ(contents(old), oldText);

    struct Case
    {
        const char *name;
        int status;
        const char *message = "";
    };
    const Case cases[] = {
        { "old.csv", 0 },
        { "new.csv", 0 },
        { "fifo", 0 },
        { "folder", 1, "cannot write" },
        { "/dev/full", 1, "No space left on device" },
    };
    for (const Case &c : cases) {
        const QString name = QLatin1StringView(c.name);
        const QString file = name.startsWith(u'/') ? name : dir.filePath(name);
        const qsizetype readsBefore = hosted.fake.requests().size();
        const Outcome outcome = exportRows(&hosted.clientFor(kOwner), { std::nullopt, ExportFormat::Csv, file });
        EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.errors.toStdString();
        EXPECT_TRUE(outcome.errors.contains(c.message)) << c.name << ": " << outcome.errors.toStdString();
        EXPECT_TRUE(outcome.output.isEmpty()) << c.name;
        if (name.endsWith(u".csv")) {
            const QList<QStringList> records = csvRecords(contents(file));
            EXPECT_EQ(records.size(), 8) << c.name; // the header and the seven exported rows
        }
        if (name == u"folder") {
            EXPECT_EQ(hosted.fake.requests().size(), readsBefore) << "refused before reading";
        }
    }
    QByteArray received(1 << 16, '\0');
    const ssize_t length = ::read(reader, received.data(), received.size());
    received.resize(std::max<ssize_t>(length, 0));
    EXPECT_TRUE(received.startsWith(kCsvHeader)) << received.toStdString();
    EXPECT_EQ(received.count("\r\n"), 8);
    ::close(reader);
}

TEST(ExportCommandTest, ArgumentsChooseTheDaysTheFormatAndTheFile)
{
    struct Case
    {
        QStringList arguments;
        int status; ///< -1: a request
        ExportRequest request;
        const char *message = "";
    };
    const std::vector<Case> cases {
        { {}, -1, { std::nullopt, ExportFormat::Jsonl, {} } },
        { { u"--day"_qs, u"2024-02-29"_qs, u"--format"_qs, u"csv"_qs }, -1,
            { DayRange { QDate(2024, 2, 29), QDate(2024, 2, 29) }, ExportFormat::Csv, {} } },
        { { u"--from"_qs, u"2025-03-01"_qs, u"--to"_qs, u"2025-03-31"_qs, u"--output"_qs, u"march.jsonl"_qs }, -1,
            { DayRange { QDate(2025, 3, 1), QDate(2025, 3, 31) }, ExportFormat::Jsonl, u"march.jsonl"_qs } },
        { { u"--day"_qs, u"2025-02-29"_qs }, 2, {}, "--day \"2025-02-29\" is not a date; write it as YYYY-MM-DD" },
        { { u"--from"_qs, u"2025-03-01"_qs }, 2, {}, "--from and --to go together" },
        { { u"--from"_qs, u"2025-03-02"_qs, u"--to"_qs, u"2025-03-01"_qs }, 2, {}, "--to is before --from" },
        { { u"--from"_qs, u"2020-01-01"_qs, u"--to"_qs, u"2025-01-04"_qs }, 2, {},
            "an export covers at most 1830 days" },
        { { u"--day"_qs, u"9999-12-31"_qs }, 2, {}, "the last day an export can show is 9999-12-30" },
        { { u"--format"_qs, u"json"_qs }, 2, {}, "unknown format \"json\"; use jsonl or csv" },
        { { u"--output"_qs, u""_qs }, 2, {}, "--output needs a file name" },
        { { u"everything"_qs }, 2, {}, "unexpected argument" },
    };
    for (const Case &c : cases) {
        const std::string name = c.arguments.join(u' ').toStdString();
        QBuffer output;
        QBuffer errors;
        output.open(QIODevice::WriteOnly);
        errors.open(QIODevice::WriteOnly);
        const auto parsed = parseExportArguments(QStringList { u"lumack"_qs } + c.arguments, output, errors);
        if (c.status >= 0) {
            ASSERT_TRUE(std::holds_alternative<int>(parsed)) << name;
            EXPECT_EQ(std::get<int>(parsed), c.status) << name;
            EXPECT_TRUE(errors.data().startsWith("lumack export: ")) << name;
            EXPECT_TRUE(errors.data().contains(c.message)) << name << ": " << errors.data().toStdString();
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ExportRequest>(parsed)) << name << ": " << errors.data().toStdString();
        const ExportRequest &request = std::get<ExportRequest>(parsed);
        EXPECT_EQ(request.days.has_value(), c.request.days.has_value()) << name;
        if (request.days && c.request.days) {
            EXPECT_EQ(request.days->from, c.request.days->from) << name;
            EXPECT_EQ(request.days->to, c.request.days->to) << name;
        }
        EXPECT_EQ(request.format, c.request.format) << name;
        EXPECT_EQ(request.outputFile, c.request.outputFile) << name;
    }
}

} // namespace
} // namespace lumack::cli
