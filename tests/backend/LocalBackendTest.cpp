#include "backend/local/LocalBackend.h"
#include "backend/BackendError.h"
#include "backend/local/LocalStatements.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/TempLocalBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumack::backend {
namespace {

using test::at;
using test::TempLocalBackend;

const QString kUser = u"6F1B1C1E-0000-4000-8000-00000000000A"_qs;

QJsonObject session(int client)
{
    return { { u"user_id"_qs, kUser },
        { u"client_id"_qs, QStringLiteral("0C1E0000-0000-4000-8000-%1").arg(client, 12, 10, QLatin1Char('0')) },
        { u"device_id"_qs, u"desk"_qs }, { u"started_at"_qs, u"2025-03-01T09:15:00Z"_qs },
        { u"ended_at"_qs, u"2025-03-01T09:20:00Z"_qs } };
}

void upsertSessions(BackendClient &client, QJsonArray rows, QString onConflict = u"user_id,client_id"_qs)
{
    test::awaitTask(client.upsert({ u"computer_sessions"_qs, std::move(rows), std::move(onConflict), false }));
}

QJsonArray allSessions(BackendClient &client)
{
    return test::awaitTask(client.select({ u"computer_sessions"_qs, {}, std::nullopt }));
}

QJsonObject with(QJsonObject row, const QString &column, const QJsonValue &value)
{
    row.insert(column, value);
    return row;
}

TEST(LocalBackend, RefusesInvalidRequestsWithTheirCodesAndWritesNothing)
{
    using Op = RowFilter::Op;
    struct Case
    {
        const char *label;
        std::function<void(BackendClient &)> act;
        const char *code;
    };
    const Case cases[] = {
        { "text into a boolean",
            [](BackendClient &c) { upsertSessions(c, { with(session(1), u"is_active"_qs, u"yes"_qs) }); }, "22P02" },
        { "fraction into an integer",
            [](BackendClient &c) { upsertSessions(c, { with(session(1), u"duration_seconds"_qs, 1.5) }); }, "22P02" },
        { "timestamp without zone",
            [](BackendClient &c) {
                upsertSessions(c, { with(session(1), u"started_at"_qs, u"2025-03-01 09:15:00"_qs) });
            },
            "22P02" },
        { "malformed UUID",
            [](BackendClient &c) { upsertSessions(c, { with(session(1), u"client_id"_qs, u"not-a-uuid"_qs) }); },
            "22P02" },
        { "number into a text", [](BackendClient &c) { upsertSessions(c, { with(session(1), u"device_id"_qs, 5) }); },
            "22P02" },
        { "null key column in a later row rolls back the earlier ones",
            [](BackendClient &c) {
                upsertSessions(c, { session(1), with(session(2), u"device_id"_qs, QJsonValue::Null) });
            },
            "23502" },
        { "one bad row spoils the whole upsert",
            [](BackendClient &c) {
                upsertSessions(c, { session(1), with(session(2), u"is_active"_qs, 1) });
            },
            "22P02" },
        { "a later row breaking a column check rolls back the earlier ones",
            [](BackendClient &c) {
                upsertSessions(
                    c, { with(session(1), u"duration_seconds"_qs, 5), with(session(2), u"duration_seconds"_qs, -1) });
            },
            "23514" },
        { "an event payload that is no JSON object",
            [](BackendClient &c) {
                test::awaitTask(c.upsert({ u"timeline_events"_qs,
                    { QJsonObject { { u"user_id"_qs, kUser },
                        { u"client_id"_qs, u"0C1E0000-0000-4000-8000-000000000001"_qs },
                        { u"timestamp"_qs, u"2025-03-01T09:15:00Z"_qs }, { u"source"_qs, u"mac"_qs },
                        { u"category"_qs, u"mac_app_focus"_qs }, { u"payload_json"_qs, u"{not json"_qs } } },
                    u"client_id,user_id"_qs, false }));
            },
            "23514" },
        { "conflict columns that are no unique key",
            [](BackendClient &c) { upsertSessions(c, { session(1) }, u"user_id,device_id"_qs); }, "42P10" },
        { "a row that is not an object", [](BackendClient &c) { upsertSessions(c, { QJsonValue(5) }); }, "" },
        { "unknown table",
            [](BackendClient &c) {
                test::awaitTask(c.select({ u"users"_qs, {}, std::nullopt }));
            },
            "PGRST205" },
        { "unknown column",
            [](BackendClient &c) {
                test::awaitTask(
                    c.select({ u"computer_sessions"_qs, { { u"password"_qs, Op::Eq, u"x"_qs } }, std::nullopt }));
            },
            "42703" },
        { "filter value of the wrong type",
            [](BackendClient &c) {
                test::awaitTask(
                    c.select({ u"computer_sessions"_qs, { { u"is_active"_qs, Op::Eq, u"maybe"_qs } }, std::nullopt }));
            },
            "22P02" },
        { "is true on a text column",
            [](BackendClient &c) {
                test::awaitTask(c.update({ u"computer_sessions"_qs, { { u"is_active"_qs, false } },
                    { { u"device_id"_qs, Op::Is, u"true"_qs } } }));
            },
            "22P02" },
        { "update writing nothing",
            [](BackendClient &c) {
                test::awaitTask(c.update({ u"computer_sessions"_qs, {}, {} }));
            },
            "" },
        { "spans of an unknown table",
            [](BackendClient &c) {
                test::awaitTask(c.selectSpans({ u"users"_qs, {}, u"started_at"_qs, u"ended_at"_qs, {} }, {}));
            },
            "PGRST205" },
        { "spans starting at a column that is no timestamp",
            [](BackendClient &c) {
                test::awaitTask(
                    c.selectSpans({ u"computer_sessions"_qs, {}, u"device_id"_qs, u"ended_at"_qs, {} }, {}));
            },
            "42804" },
        { "spans with a text that is a number",
            [](BackendClient &c) {
                test::awaitTask(c.selectSpans(
                    { u"computer_sessions"_qs, {}, u"started_at"_qs, u"ended_at"_qs, { u"duration_seconds"_qs } }, {}));
            },
            "42804" },
        { "spans with an unknown text column",
            [](BackendClient &c) {
                test::awaitTask(c.selectSpans(
                    { u"computer_sessions"_qs, {}, u"started_at"_qs, u"ended_at"_qs, { u"password"_qs } }, {}));
            },
            "42703" },
    };
    for (const Case &c : cases) {
        TempLocalBackend local;
        try {
            c.act(local.backend);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const BackendError &error) {
            EXPECT_EQ(error.kind(), BackendError::Kind::Invalid) << c.label;
            EXPECT_EQ(error.code().toStdString(), c.code) << c.label << ": " << error.description().toStdString();
        }
        EXPECT_TRUE(allSessions(local.backend).isEmpty()) << c.label;
    }
}

TEST(LocalBackend, SpansAreTheMatchingRowsWithBothEndsByStartThenId)
{
    TempLocalBackend local;
    const auto event = [](int client, const char *start, const QJsonValue &end, const QJsonValue &payload) {
        const QString id = QStringLiteral("0C1E0000-0000-4000-8000-%1").arg(client, 12, 10, QLatin1Char('0'));
        return QJsonObject { { u"user_id"_qs, kUser }, { u"client_id"_qs, id },
            { u"timestamp"_qs, QLatin1StringView(start) }, { u"end_timestamp"_qs, end }, { u"source"_qs, u"mac"_qs },
            { u"category"_qs, client == 5 ? u"phone_steps"_qs : u"mac_app_focus"_qs },
            { u"payload_json"_qs, payload } };
    };
    test::awaitTask(local.backend.upsert({ u"timeline_events"_qs,
        { event(1, "2025-03-01T10:00:00.25+01:00", u"2025-03-01T09:30:00Z"_qs, u"{\"n\":1}"_qs),
            event(2, "2025-03-01T08:30:00Z", QJsonValue::Null, u"{}"_qs),
            event(3, "2025-03-01T09:00:00Z", u"2025-03-01T09:10:00Z"_qs, u"{\"n\":3}"_qs),
            event(4, "2025-03-01T09:00:00Z", u"2025-03-01T09:05:00Z"_qs, QJsonValue::Null),
            event(5, "2025-03-01T09:00:00Z", u"2025-03-01T09:30:00Z"_qs, u"{}"_qs),
            event(6, "2025-03-01T12:00:00Z", u"2025-03-01T12:30:00Z"_qs, u"{}"_qs) },
        u"client_id,user_id"_qs, false }));
    const QJsonArray tied = test::awaitTask(local.backend.select({ u"timeline_events"_qs,
        { { u"timestamp"_qs, RowFilter::Op::Eq, u"2025-03-01T09:00:00Z"_qs },
            { u"category"_qs, RowFilter::Op::Eq, u"mac_app_focus"_qs } },
        RowOrder { u"id"_qs, true }, { u"client_id"_qs } }));
    ASSERT_EQ(tied.size(), 2);
    const bool threeFirst = tied.first().toObject().value(u"client_id").toString().endsWith(u"003");

    QList<RowSpan> rows;
    const std::optional<int> unreadable = test::awaitTask(
        local.backend.selectSpans({ u"timeline_events"_qs,
                                      { { u"category"_qs, RowFilter::Op::Eq, u"mac_app_focus"_qs },
                                          { u"timestamp"_qs, RowFilter::Op::Lt, u"2025-03-01T11:00:00Z"_qs } },
                                      u"timestamp"_qs, u"end_timestamp"_qs, { u"payload_json"_qs, u"client_id"_qs } },
            [&](const RowSpan &span) { rows.append(span); }));
    EXPECT_EQ(unreadable, 0);
    // Row 2 has no end, rows 5 and 6 fall outside the filters; the two of 09:00 come by id.
    ASSERT_EQ(rows.size(), 3);
    const RowSpan &three = rows[threeFirst ? 0 : 1];
    const RowSpan &four = rows[threeFirst ? 1 : 0];
    EXPECT_EQ(three.start, at("2025-03-01T09:00:00Z"));
    EXPECT_EQ(three.end, at("2025-03-01T09:10:00Z"));
    EXPECT_EQ(three.texts, (QStringList { u"{\"n\":3}"_qs, u"0C1E0000-0000-4000-8000-000000000003"_qs }));
    EXPECT_EQ(four.end, at("2025-03-01T09:05:00Z"));
    EXPECT_EQ(four.texts, (QStringList { QString(), u"0C1E0000-0000-4000-8000-000000000004"_qs }));
    EXPECT_EQ(rows[2].start, at("2025-03-01T09:00:00.25Z"));
    EXPECT_EQ(rows[2].end, at("2025-03-01T09:30:00Z"));
}

TEST(LocalBackend, ComparesTimestampsAsInstantsWhateverTheirSpelling)
{
    TempLocalBackend local;
    local.now = at("2025-03-01T09:15:00.500Z");
    (upsertSessions(local.backend, { session(1) }));
    struct Case
    {
        RowFilter::Op op;
        const char *value;
        bool matches;
    };
    const Case cases[] = {
        { RowFilter::Op::Gt, "2025-03-01T09:15:00Z", true },
        { RowFilter::Op::Lt, "2025-03-01T09:15:00.6Z", true },
        { RowFilter::Op::Eq, "2025-03-01T18:15:00.5+09:00", true },
        { RowFilter::Op::Lt, "2025-03-01T18:15:00.5+09:00", false },
        { RowFilter::Op::Gt, "2025-03-01T05:15:01-04:00", false },
    };
    for (const Case &c : cases) {
        const QJsonArray rows = test::awaitTask(local.backend.select(
            { u"computer_sessions"_qs, { { u"updated_at"_qs, c.op, QString::fromLatin1(c.value) } }, std::nullopt }));
        EXPECT_EQ(rows.size(), c.matches ? 1 : 0) << c.value;
    }
    EXPECT_EQ(allSessions(local.backend).first()[u"updated_at"].toString(), u"2025-03-01T09:15:00.5+00:00");
}

TEST(LocalBackend, KeepsRowsAndTheOwnerAcrossReopening)
{
    TempLocalBackend local;
    const AuthSession owner = test::awaitTask(local.backend.currentSession());
    EXPECT_FALSE(owner.userId.isNull());
    EXPECT_TRUE(owner.email.isEmpty());
    EXPECT_TRUE(owner.accessToken.isEmpty());
    EXPECT_EQ(local.settings.value(QLatin1StringView(LocalBackend::kOwnerIdSettingsKey)).toString(),
        signals::uuidText(owner.userId));
    (upsertSessions(local.backend, { session(1) }));

    {
        LocalBackend reopened(local.databasePath(), local.settings);
        EXPECT_EQ(test::awaitTask(reopened.currentSession()).userId, owner.userId);
        EXPECT_EQ(allSessions(reopened).size(), 1);
        (upsertSessions(reopened, { session(2) }));
    }
    EXPECT_EQ(allSessions(local.backend).size(), 2) << "a write of another connection is seen";

    QSettings otherSettings(local.dir.filePath(u"other.ini"_qs), QSettings::IniFormat);
    LocalBackend other(local.databasePath(), otherSettings);
    EXPECT_NE(test::awaitTask(other.currentSession()).userId, owner.userId);
}

/// The permission bits of `path`; -1 when it does not exist.
int modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

TEST(LocalBackend, TheStoreAndItsLogAreTheOwnersOnlyWhateverTheUmask)
{
    const mode_t previousMask = ::umask(022);
    const QString suffixes[] = { u""_qs, u"-wal"_qs, u"-shm"_qs };
    {
        TempLocalBackend local;
        (upsertSessions(local.backend, { session(1) }));
        for (const QString &suffix : suffixes)
            EXPECT_EQ(modeOf(local.databasePath() + suffix), 0600) << "new store" << suffix.toStdString();

        // Files an earlier build left readable by everyone are closed to others at the next opening.
        for (const QString &suffix : suffixes)
            ASSERT_EQ(::chmod(QFile::encodeName(local.databasePath() + suffix).constData(), 0644), 0);
        LocalBackend reopened(local.databasePath(), local.settings);
        EXPECT_EQ(allSessions(reopened).size(), 1);
        for (const QString &suffix : suffixes)
            EXPECT_EQ(modeOf(local.databasePath() + suffix), 0600) << "earlier store" << suffix.toStdString();
    }
    ::umask(previousMask);
}

TEST(LocalBackend, AnUnusableOwnerIdIsReplacedOnlyWhileTheStoreHoldsNoRecords)
{
    const QString key = QLatin1StringView(LocalBackend::kOwnerIdSettingsKey);
    struct Case
    {
        const char *stored;
        bool records; ///< a row of some owner in the store before
        bool kept; ///< the setting is refused and left as it is
    };
    const Case cases[] = {
        { "garbled", true, true },
        { "00000000-0000-0000-0000-000000000000", true, true },
        { "garbled", false, false },
        { "00000000-0000-0000-0000-000000000000", false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.records ? " with records" : " without records"));
        TempLocalBackend local;
        if (c.records) {
            upsertSessions(local.backend, { session(1) });
        } else {
            // An empty store of this layout: made by a read, holding no row.
            EXPECT_TRUE(allSessions(local.backend).isEmpty());
        }
        local.settings.setValue(key, QString::fromLatin1(c.stored));
        EXPECT_EQ(LocalBackend::holdsRecords(local.databasePath()), c.records);
        const QString problem = LocalBackend::ownerProblem(local.settings, local.databasePath());
        EXPECT_TRUE(problem.startsWith(u"the setting LocalBackend/ownerUserId is not a usable local owner id"))
            << problem.toStdString();
        EXPECT_TRUE(problem.contains(QLatin1StringView(c.stored)));
        if (c.kept) {
            try {
                test::awaitTask(local.backend.currentSession());
                ADD_FAILURE() << "accepted";
            } catch (const BackendError &error) {
                EXPECT_EQ(error.kind(), BackendError::Kind::Storage);
                EXPECT_EQ(error.description(), problem);
            }
            EXPECT_EQ(local.settings.value(key).toString(), QLatin1StringView(c.stored));
            continue;
        }
        const QUuid fresh = test::awaitTask(local.backend.currentSession()).userId;
        EXPECT_FALSE(fresh.isNull());
        EXPECT_EQ(local.settings.value(key).toString(), signals::uuidText(fresh));
        EXPECT_TRUE(LocalBackend::ownerProblem(local.settings, local.databasePath()).isEmpty());
        EXPECT_EQ(test::awaitTask(local.backend.currentSession()).userId, fresh);
    }

    // Without a store, nothing is held and nothing is made by asking.
    const QTemporaryDir empty;
    EXPECT_FALSE(LocalBackend::holdsRecords(empty.filePath(u"local.sqlite"_qs)));
    EXPECT_FALSE(QFileInfo::exists(empty.filePath(u"local.sqlite"_qs)));
}

TEST(LocalBackend, UnusableFilesGiveStorageErrorsAndAreLeftAlone)
{
    struct Case
    {
        const char *label;
        std::function<QString(const QTemporaryDir &)> prepare; ///< returns the database path
        const char *mentions;
    };
    const Case cases[] = {
        { "folder is a file",
            [](const QTemporaryDir &dir) {
                QFile file(dir.filePath(u"plain"_qs));
                file.open(QIODevice::WriteOnly);
                return dir.filePath(u"plain/local.sqlite"_qs);
            },
            "folder" },
        { "path is a folder",
            [](const QTemporaryDir &dir) {
                QDir(dir.path()).mkpath(u"store"_qs);
                return dir.filePath(u"store"_qs);
            },
            "cannot open" },
        { "not a database",
            [](const QTemporaryDir &dir) {
                QFile file(dir.filePath(u"local.sqlite"_qs));
                file.open(QIODevice::WriteOnly);
                file.write(QByteArray(8192, '\x5a'));
                return file.fileName();
            },
            "cannot be read as a database" },
        { "written by a newer build",
            [](const QTemporaryDir &dir) {
                const QString path = dir.filePath(u"local.sqlite"_qs);
                {
                    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"newer"_qs);
                    db.setDatabaseName(path);
                    db.open();
                    QSqlQuery(db).exec(u"PRAGMA user_version=7"_qs);
                    db.close();
                }
                QSqlDatabase::removeDatabase(u"newer"_qs);
                return path;
            },
            "layout version 7" },
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(u"settings.ini"_qs), QSettings::IniFormat);
        const QString path = c.prepare(dir);
        QFile file(path);
        const QByteArray before = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        file.close();
        LocalBackend backend(path, settings);
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                (upsertSessions(backend, { session(1) }));
                ADD_FAILURE() << c.label << ": accepted";
            } catch (const BackendError &error) {
                EXPECT_EQ(error.kind(), BackendError::Kind::Storage) << c.label;
                EXPECT_TRUE(error.description().contains(QLatin1StringView(c.mentions)))
                    << c.label << ": " << error.description().toStdString();
            }
        }
        QByteArray after;
        if (file.open(QIODevice::ReadOnly))
            after = file.readAll();
        EXPECT_EQ(after, before) << c.label;
    }
}

/// Runs `sql` on a connection of its own to the file at `path`; gives the first column of each row.
QStringList runOn(const QString &path, const QString &sql, const QVariantList &bindings = {})
{
    QStringList results;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_qs, u"inspect"_qs);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        query.prepare(sql);
        for (const QVariant &binding : bindings)
            query.addBindValue(binding);
        query.exec();
        while (query.next())
            results << query.value(query.record().count() - 1).toString();
    }
    QSqlDatabase::removeDatabase(u"inspect"_qs);
    return results;
}

TEST(LocalBackend, ReadsOfAUsersStretchOfTimeUseAnIndexAlsoInFilesOfTheFirstLayout)
{
    TempLocalBackend store;
    upsertSessions(store.backend, { session(1) });
    // What the first layout left: the same tables without secondary indexes, stamped 1.
    runOn(store.databasePath(), u"DROP INDEX computer_sessions_user_started"_qs);
    runOn(store.databasePath(), u"DROP INDEX timeline_events_user_category_timestamp"_qs);
    runOn(store.databasePath(), u"PRAGMA user_version=1"_qs);

    QSettings settings(store.dir.filePath(u"settings.ini"_qs), QSettings::IniFormat);
    LocalBackend reopened(store.databasePath(), settings);
    EXPECT_EQ(allSessions(reopened).size(), 1);
    EXPECT_EQ(runOn(store.databasePath(), u"PRAGMA user_version"_qs), QStringList { u"2"_qs });

    using Op = RowFilter::Op;
    struct Case
    {
        const char *table;
        QList<RowFilter> filters;
        const char *start;
        const char *index;
    };
    const Case cases[] = {
        { "computer_sessions",
            { { u"user_id"_qs, Op::Eq, kUser }, { u"started_at"_qs, Op::Gte, u"2025-03-01T00:00:00Z"_qs },
                { u"started_at"_qs, Op::Lt, u"2025-03-02T00:00:00Z"_qs },
                { u"ended_at"_qs, Op::Gt, u"2025-03-01T00:00:00Z"_qs } },
            "started_at", "computer_sessions_user_started" },
        { "timeline_events",
            { { u"user_id"_qs, Op::Eq, kUser }, { u"category"_qs, Op::Eq, u"mac_app_focus"_qs },
                { u"timestamp"_qs, Op::Gte, u"2025-03-01T00:00:00Z"_qs },
                { u"timestamp"_qs, Op::Lt, u"2025-03-02T00:00:00Z"_qs },
                { u"end_timestamp"_qs, Op::Gt, u"2025-03-01T00:00:00Z"_qs } },
            "timestamp", "timeline_events_user_category_timestamp" },
    };
    for (const Case &c : cases) {
        const local::TableSpec &table = local::requireTable(QString::fromLatin1(c.table));
        // As the report pages: ordered by the start, ties by id, one page past an offset.
        SelectQuery query { QString::fromLatin1(c.table), c.filters, RowOrder { QLatin1StringView(c.start), true }, {},
            1000, RowOrder { u"id"_qs, true }, 1000 };
        const local::Statement statement = local::selectRows(table, local::selectedColumns(table, {}), query);
        const QString plan
            = runOn(store.databasePath(), u"EXPLAIN QUERY PLAN "_qs + statement.sql, statement.bindings).join(u'\n');
        EXPECT_TRUE(plan.contains(QLatin1StringView(c.index))) << c.table << ": " << plan.toStdString();
        // Only the rows sharing one start are sorted by id; the whole answer never is.
        EXPECT_FALSE(plan.contains(u"TEMP B-TREE FOR ORDER BY")) << c.table << ": " << plan.toStdString();
    }
}

TEST(LocalBackend, RecordsTheNotifyFunctionAndRefusesEverythingElseThatNeedsAServer)
{
    TempLocalBackend local;
    local.now = at("2025-03-01T09:30:00Z");
    const QJsonObject body { { u"locale"_qs, u"ko"_qs },
        { u"events"_qs, QJsonArray { QJsonObject { { u"category"_qs, u"x"_qs } } } } };
    EXPECT_TRUE(test::awaitTask(local.backend.invokeFunction(u"timeline-event-notify"_qs, body)).isNull());

    struct Case
    {
        const char *label;
        std::function<void(BackendClient &)> act;
    };
    const Case refused[] = {
        { "another function", [](BackendClient &c) { test::awaitTask(c.invokeFunction(u"kakao-auth"_qs, {})); } },
        { "oauth",
            [](BackendClient &c) { test::awaitTask(c.oauthSignInUrl(u"google"_qs, QUrl(u"lumack://callback"_qs))); } },
        { "callback",
            [](BackendClient &c) { test::awaitTask(c.sessionFromCallback(QUrl(u"lumack://callback?code=1"_qs))); } },
        { "id token",
            [](BackendClient &c) { test::awaitTask(c.signInWithIdToken(u"apple"_qs, u"token"_qs, u"nonce"_qs)); } },
        { "one-time token", [](BackendClient &c) { test::awaitTask(c.verifyOneTimeToken(u"a@b.c"_qs, u"123"_qs)); } },
    };
    for (const Case &c : refused) {
        try {
            c.act(local.backend);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const BackendError &error) {
            EXPECT_EQ(error.kind(), BackendError::Kind::NotAvailable) << c.label;
            EXPECT_TRUE(error.description().contains(u"not available on the local backend"))
                << c.label << ": " << error.description().toStdString();
        }
    }

    const auto calls = local.backend.recordedFunctionCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, u"timeline-event-notify");
    EXPECT_EQ(calls[0].body, body);
    EXPECT_EQ(calls[0].calledAt, at("2025-03-01T09:30:00Z"));

    const QUuid owner = test::awaitTask(local.backend.currentSession()).userId;
    test::awaitTask(local.backend.signOut());
    EXPECT_EQ(test::awaitTask(local.backend.currentSession()).userId, owner);
}

TEST(LocalBackend, NotifyCallsAreKeptForThirtyDays)
{
    TempLocalBackend local;
    const signals::Instant last = at("2025-04-30T09:00:00Z");
    struct Call
    {
        const char *label;
        double ageSeconds; ///< before the last call
        bool kept;
    };
    const Call calls[] = {
        { "45 days before", 45 * 86400.0, false },
        { "30 days and a second before", 30 * 86400.0 + 1, false },
        { "exactly 30 days before", 30 * 86400.0, true },
        { "a day before", 86400.0, true },
        { "the last one", 0, true },
    };
    QList<signals::Instant> expected;
    for (const Call &call : calls) {
        local.now = signals::addSeconds(last, -call.ageSeconds);
        test::awaitTask(local.backend.invokeFunction(QString::fromLatin1(LocalBackend::kNotifyFunction),
            QJsonObject { { u"label"_qs, QString::fromLatin1(call.label) } }));
        if (call.kept)
            expected.append(local.now);
    }
    QList<signals::Instant> kept;
    for (const LocalBackend::FunctionCall &call : local.backend.recordedFunctionCalls())
        kept.append(call.calledAt);
    EXPECT_EQ(kept, expected);
}

TEST(LocalBackend, RealtimeChangesArriveOnALaterTurnOfTheEventLoop)
{
    TempLocalBackend local;
    auto channel = local.backend.channel(u"sessions"_qs);
    channel->listen(RealtimeChange::Type::Insert, u"public"_qs, u"computer_sessions"_qs, std::nullopt);
    int received = 0;
    QObject receiver;
    QObject::connect(
        channel.get(), &RealtimeChannel::changeReceived, &receiver, [&](const RealtimeChange &) { ++received; });
    test::awaitTask(channel->subscribe());

    (upsertSessions(local.backend, { session(1) }));
    EXPECT_EQ(received, 0) << "delivered inside the write";
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 1);
}

TEST(LocalBackend, AListenerMayReleaseTheChannelWhileHandlingAChange)
{
    TempLocalBackend local;
    auto channel = local.backend.channel(u"sessions"_qs);
    channel->listen(RealtimeChange::Type::Insert, u"public"_qs, u"computer_sessions"_qs, std::nullopt);
    QPointer<RealtimeChannel> watched = channel.get();
    int received = 0;
    QObject receiver;
    QObject::connect(channel.get(), &RealtimeChannel::changeReceived, &receiver, [&](const RealtimeChange &) {
        ++received;
        channel.reset();
    });
    test::awaitTask(channel->subscribe());

    upsertSessions(local.backend, { session(1), session(2) });
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(watched.isNull());
}

TEST(LocalBackend, RealtimeRegistrationsTheStoreCannotServeAreRefusedAtSubscribe)
{
    struct Case
    {
        const char *label;
        const char *schema;
        const char *table;
        std::optional<RowFilter> filter;
    };
    const Case cases[] = {
        { "unknown schema", "private", "computer_sessions", std::nullopt },
        { "unknown table", "public", "sessions", std::nullopt },
        { "unknown filter column", "public", "computer_sessions", RowFilter { u"owner"_qs, RowFilter::Op::Eq, kUser } },
        { "filter other than equality", "public", "computer_sessions",
            RowFilter { u"user_id"_qs, RowFilter::Op::Neq, kUser } },
    };
    TempLocalBackend local;
    for (const Case &c : cases) {
        auto channel = local.backend.channel(u"c"_qs);
        channel->listen(
            RealtimeChange::Type::Insert, QString::fromLatin1(c.schema), QString::fromLatin1(c.table), c.filter);
        EXPECT_THROW(test::awaitTask(channel->subscribe()), BackendError) << c.label;
    }
}

TEST(LocalBackend, ChannelOutlivingItsBackendStaysSilent)
{
    std::shared_ptr<RealtimeChannel> channel;
    {
        TempLocalBackend local;
        channel = local.backend.channel(u"c"_qs);
        channel->listen(RealtimeChange::Type::Insert, u"public"_qs, u"computer_sessions"_qs, std::nullopt);
        test::awaitTask(channel->subscribe());
        (upsertSessions(local.backend, { session(1) }));
    }
    int received = 0;
    QObject receiver;
    QObject::connect(
        channel.get(), &RealtimeChannel::changeReceived, &receiver, [&](const RealtimeChange &) { ++received; });
    QCoreApplication::processEvents();
    test::awaitTask(channel->unsubscribe());
    EXPECT_EQ(received, 0);
}

} // namespace
} // namespace lumack::backend
