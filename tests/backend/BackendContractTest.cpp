// The behaviour every backend owes the services, run against each backend in the instantiation
// list at the bottom of this file.

#include "BackendUnderTest.h"

#include "backend/BackendError.h"
#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"
#include "support/AwaitTask.h"
#include "support/SignedInSupabase.h"
#include "support/TempLocalBackend.h"
#include "support/TickBuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace lumack::test {
namespace {

using backend::BackendClient;
using backend::BackendError;
using backend::RealtimeChange;
using backend::RowFilter;
using backend::RowOrder;

const QUuid kUserA = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000a");
const QUuid kUserB = QUuid::fromString(u"6f1b1c1e-0000-4000-8000-00000000000b");

QString idText(int n)
{
    return QStringLiteral("0C1E0000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

QString iso(const char *text)
{
    return backend::isoFractionalTimestamp(at(text));
}

/// Backends may spell a value differently (UUID case, timestamp form); compare what it means.
bool equivalent(const QJsonValue &expected, const QJsonValue &actual)
{
    if (expected.isString() && actual.isString()) {
        const auto expectedAt = backend::parseBackendTimestamp(expected.toString());
        const auto actualAt = backend::parseBackendTimestamp(actual.toString());
        if (expectedAt || actualAt)
            return expectedAt == actualAt;
        const auto expectedId = signals::uuidFromText(expected.toString());
        const auto actualId = signals::uuidFromText(actual.toString());
        if (expectedId || actualId)
            return expectedId == actualId;
    }
    return expected == actual;
}

std::string shown(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).toStdString();
}

/// Lets queued and in-flight deliveries run until `done` holds or two seconds have passed.
template<typename Predicate> bool spinUntil(Predicate done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

class BackendContract : public ::testing::TestWithParam<BackendFactory>
{
protected:
    void SetUp() override { m_backend = fresh(); }

    static std::unique_ptr<BackendUnderTest> fresh()
    {
        auto backend = GetParam().make();
        backend->setNow(at("2025-03-01T09:00:00Z"));
        return backend;
    }

    static void write(
        BackendUnderTest &backend, const QUuid &user, const QString &table, QJsonObject row, const QString &onConflict)
    {
        row.insert(u"user_id", signals::uuidText(user));
        awaitTask(backend.clientFor(user).upsert({ table, QJsonArray { row }, onConflict, false }));
    }

    static QJsonArray rowsOf(BackendUnderTest &backend, const QUuid &user, const QString &table,
        std::optional<RowOrder> order = std::nullopt)
    {
        return awaitTask(backend.clientFor(user).select(
            { table, { { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(user) } }, order }));
    }

    std::unique_ptr<BackendUnderTest> m_backend;
};

TEST_P(BackendContract, UpsertMergesIntoTheRowOfItsConflictKeyAndKeepsUnsentColumns)
{
    struct Case
    {
        QString table;
        QString onConflict;
        QString otherKey; ///< the key column besides user_id
        QJsonValue otherKeyValue;
        QJsonObject first;
        QJsonObject second; ///< same key, one column changed, one left out
        QString changed;
        QString kept;
    };
    const Case cases[] = {
        { u"computer_sessions"_qs, u"user_id,client_id"_qs, u"client_id"_qs, idText(2),
            { { u"client_id"_qs, idText(1) }, { u"device_id"_qs, u"desk"_qs },
                { u"started_at"_qs, iso("2025-03-01T08:00:00Z") }, { u"ended_at"_qs, iso("2025-03-01T08:05:00Z") },
                { u"duration_seconds"_qs, 300 }, { u"had_video_extension"_qs, false },
                { u"activity_class"_qs, u"active_use"_qs }, { u"is_active"_qs, true }, { u"schema_version"_qs, 1 } },
            { { u"client_id"_qs, idText(1) }, { u"device_id"_qs, u"desk"_qs },
                { u"started_at"_qs, iso("2025-03-01T08:00:00Z") }, { u"ended_at"_qs, iso("2025-03-01T08:10:00Z") },
                { u"is_active"_qs, false } },
            u"ended_at"_qs, u"duration_seconds"_qs },
        { u"timeline_events"_qs, u"client_id,user_id"_qs, u"client_id"_qs, idText(2),
            { { u"client_id"_qs, idText(1) }, { u"timestamp"_qs, iso("2025-03-01T08:00:00.250Z") },
                { u"source"_qs, u"mac"_qs }, { u"category"_qs, u"mac_app_focus"_qs }, { u"payload_json"_qs, u"{}"_qs },
                { u"duration_seconds"_qs, 120.5 }, { u"confidence"_qs, 1.0 } },
            { { u"client_id"_qs, idText(1) }, { u"timestamp"_qs, iso("2025-03-01T08:00:00.250Z") },
                { u"source"_qs, u"mac"_qs }, { u"category"_qs, u"mac_app_focus"_qs },
                { u"duration_seconds"_qs, 130.25 } },
            u"duration_seconds"_qs, u"payload_json"_qs },
        { u"user_devices"_qs, u"user_id,device_id"_qs, u"device_id"_qs, u"laptop"_qs,
            { { u"device_id"_qs, u"desk"_qs }, { u"platform"_qs, u"mac"_qs }, { u"name"_qs, u"Desk"_qs },
                { u"model"_qs, u"X1"_qs }, { u"last_seen_at"_qs, iso("2025-03-01T08:00:00Z") } },
            { { u"device_id"_qs, u"desk"_qs }, { u"platform"_qs, u"mac"_qs }, { u"name"_qs, u"Desk"_qs },
                { u"last_seen_at"_qs, iso("2025-03-01T08:05:00Z") } },
            u"last_seen_at"_qs, u"model"_qs },
        { u"affector_source_state"_qs, u"user_id,source_id"_qs, u"source_id"_qs, u"mac.window_focus"_qs,
            { { u"source_id"_qs, u"mac.idle"_qs }, { u"is_paused"_qs, true },
                { u"last_signal_at"_qs, iso("2025-03-01T08:00:00Z") }, { u"schema_version"_qs, 1 } },
            { { u"source_id"_qs, u"mac.idle"_qs }, { u"last_signal_at"_qs, iso("2025-03-01T08:05:00Z") },
                { u"schema_version"_qs, 1 } },
            u"last_signal_at"_qs, u"is_paused"_qs },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        auto backend = fresh();
        write(*backend, kUserA, c.table, c.first, c.onConflict);
        const QJsonObject created = rowsOf(*backend, kUserA, c.table).first().toObject();

        backend->setNow(at("2025-03-01T09:01:00Z"));
        write(*backend, kUserA, c.table, c.second, c.onConflict);
        const QJsonArray merged = rowsOf(*backend, kUserA, c.table);
        ASSERT_EQ(merged.size(), 1);
        const QJsonObject row = merged.first().toObject();
        EXPECT_TRUE(equivalent(c.second[c.changed], row[c.changed])) << shown(row[c.changed]);
        EXPECT_TRUE(equivalent(c.first[c.kept], row[c.kept])) << shown(row[c.kept]);
        EXPECT_EQ(row[u"id"], created[u"id"]);
        EXPECT_EQ(row[u"created_at"], created[u"created_at"]);
        EXPECT_TRUE(equivalent(iso("2025-03-01T09:01:00Z"), row[u"updated_at"])) << shown(row[u"updated_at"]);

        QJsonObject otherKey = c.first;
        otherKey.insert(c.otherKey, c.otherKeyValue);
        write(*backend, kUserA, c.table, otherKey, c.onConflict);
        write(*backend, kUserB, c.table, c.first, c.onConflict);
        EXPECT_EQ(rowsOf(*backend, kUserA, c.table).size(), 2);
        EXPECT_EQ(rowsOf(*backend, kUserB, c.table).size(), 1);
    }
}

TEST_P(BackendContract, ReadsGiveEveryColumnItsJsonType)
{
    write(*m_backend, kUserA, u"computer_sessions"_qs,
        { { u"client_id"_qs, idText(1) }, { u"device_id"_qs, u"desk"_qs },
            { u"started_at"_qs, iso("2025-03-01T08:00:00Z") }, { u"ended_at"_qs, iso("2025-03-01T08:05:00Z") },
            { u"duration_seconds"_qs, 300 }, { u"had_video_extension"_qs, false }, { u"is_active"_qs, true },
            { u"activity_class"_qs, u"active_use"_qs }, { u"schema_version"_qs, 1 } },
        u"user_id,client_id"_qs);
    write(*m_backend, kUserA, u"timeline_events"_qs,
        { { u"client_id"_qs, idText(1) }, { u"timestamp"_qs, iso("2025-03-01T08:00:00.250Z") },
            { u"source"_qs, u"mac"_qs }, { u"category"_qs, u"mac_app_focus"_qs },
            { u"end_timestamp"_qs, iso("2025-03-01T08:02:00.750Z") }, { u"duration_seconds"_qs, 120.5 } },
        u"client_id,user_id"_qs);

    const QJsonObject session = rowsOf(*m_backend, kUserA, u"computer_sessions"_qs).first().toObject();
    EXPECT_TRUE(session[u"is_active"].isBool() && session[u"is_active"].toBool());
    EXPECT_TRUE(session[u"had_video_extension"].isBool() && !session[u"had_video_extension"].toBool());
    EXPECT_EQ(session[u"duration_seconds"], QJsonValue(300));
    EXPECT_EQ(session[u"schema_version"], QJsonValue(1));
    EXPECT_EQ(session[u"activity_class"], QJsonValue(u"active_use"_qs));
    EXPECT_TRUE(equivalent(signals::uuidText(kUserA), session[u"user_id"]));
    EXPECT_TRUE(signals::uuidFromText(session[u"id"].toString())) << shown(session[u"id"]);
    EXPECT_TRUE(equivalent(iso("2025-03-01T08:05:00Z"), session[u"ended_at"])) << shown(session[u"ended_at"]);
    EXPECT_TRUE(equivalent(iso("2025-03-01T09:00:00Z"), session[u"created_at"])) << shown(session[u"created_at"]);

    const QJsonObject event = rowsOf(*m_backend, kUserA, u"timeline_events"_qs).first().toObject();
    EXPECT_EQ(event[u"duration_seconds"], QJsonValue(120.5));
    EXPECT_TRUE(equivalent(iso("2025-03-01T08:02:00.750Z"), event[u"end_timestamp"]))
        << "fractions survive: " << shown(event[u"end_timestamp"]);
    EXPECT_TRUE(event[u"confidence"].isNull()) << "a column never written reads as null";
}

TEST_P(BackendContract, UpdateWritesOnlyTheRowsAllFiltersMatch)
{
    struct Seed
    {
        int client;
        const QUuid *user;
        const char *device;
        bool active;
        const char *writtenAt;
    };
    const Seed seeds[] = {
        { 1, &kUserA, "desk", true, "2025-03-01T08:50:00Z" },
        { 2, &kUserA, "desk", true, "2025-03-01T08:55:00Z" },
        { 3, &kUserA, "desk", true, "2025-03-01T09:00:00Z" },
        { 4, &kUserA, "desk", false, "2025-03-01T08:40:00Z" },
        { 5, &kUserA, "laptop", true, "2025-03-01T08:40:00Z" },
        { 6, &kUserB, "desk", true, "2025-03-01T08:40:00Z" },
    };
    using Op = RowFilter::Op;
    const QString a = signals::uuidText(kUserA);
    const QString b = signals::uuidText(kUserB);
    const QList<RowFilter> deskOfA { { u"user_id"_qs, Op::Eq, a }, { u"device_id"_qs, Op::Eq, u"desk"_qs } };
    const RowFilter active { u"is_active"_qs, Op::Eq, u"true"_qs };
    struct Case
    {
        const char *label;
        QList<RowFilter> filters;
        QSet<int> written;
        const QUuid *by = &kUserA; ///< whose client sends the update
    };
    const Case cases[] = {
        { "strictly before the cutoff; the row at the cutoff stays",
            deskOfA + QList<RowFilter> { active, { u"updated_at"_qs, Op::Lt, iso("2025-03-01T08:55:00Z") } }, { 1 } },
        { "the kept client is skipped",
            deskOfA
                + QList<RowFilter> { active, { u"updated_at"_qs, Op::Lt, iso("2025-03-01T08:55:00Z") },
                    { u"client_id"_qs, Op::Neq, idText(1) } },
            {} },
        { "cutoff in another zone and with a fraction",
            deskOfA + QList<RowFilter> { active, { u"updated_at"_qs, Op::Lt, u"2025-03-01T17:55:00.000001+09:00"_qs } },
            { 1, 2 } },
        { "at or before",
            deskOfA + QList<RowFilter> { active, { u"updated_at"_qs, Op::Lte, iso("2025-03-01T08:55:00Z") } },
            { 1, 2 } },
        { "after", deskOfA + QList<RowFilter> { { u"updated_at"_qs, Op::Gt, iso("2025-03-01T08:50:00Z") } }, { 2, 3 } },
        { "at or after", deskOfA + QList<RowFilter> { { u"updated_at"_qs, Op::Gte, iso("2025-03-01T08:50:00Z") } },
            { 1, 2, 3 } },
        { "is false", { { u"user_id"_qs, Op::Eq, a }, { u"is_active"_qs, Op::Is, u"false"_qs } }, { 4 } },
        { "is true", { { u"user_id"_qs, Op::Eq, a }, { u"is_active"_qs, Op::Is, u"true"_qs } }, { 1, 2, 3, 5 } },
        { "another user", { { u"user_id"_qs, Op::Eq, b } }, { 6 }, &kUserB },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        auto backend = fresh();
        for (const Seed &seed : seeds) {
            backend->setNow(at(seed.writtenAt));
            const QJsonObject row { { u"client_id"_qs, idText(seed.client) },
                { u"device_id"_qs, QString::fromLatin1(seed.device) },
                { u"started_at"_qs, iso("2025-03-01T07:00:00Z") }, { u"ended_at"_qs, iso("2025-03-01T08:00:00Z") },
                { u"is_active"_qs, seed.active } };
            write(*backend, *seed.user, u"computer_sessions"_qs, row, u"user_id,client_id"_qs);
        }
        backend->setNow(at("2025-03-01T09:10:00Z"));
        awaitTask(
            backend->clientFor(*c.by).update({ u"computer_sessions"_qs, { { u"is_active"_qs, false } }, c.filters }));

        QSet<int> written;
        for (const QUuid *user : { &kUserA, &kUserB }) {
            for (const QJsonValue &value : rowsOf(*backend, *user, u"computer_sessions"_qs)) {
                const QJsonObject row = value.toObject();
                const Seed *seed = nullptr;
                for (const Seed &candidate : seeds) {
                    if (equivalent(idText(candidate.client), row[u"client_id"]))
                        seed = &candidate;
                }
                ASSERT_NE(seed, nullptr) << shown(row);
                if (equivalent(iso("2025-03-01T09:10:00Z"), row[u"updated_at"])) {
                    written.insert(seed->client);
                    EXPECT_EQ(row[u"is_active"], QJsonValue(false)) << seed->client;
                } else {
                    EXPECT_TRUE(equivalent(iso(seed->writtenAt), row[u"updated_at"])) << seed->client;
                    EXPECT_EQ(row[u"is_active"], QJsonValue(seed->active)) << seed->client;
                }
            }
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST_P(BackendContract, UpdateFilteredOnIsNullWritesOnlyTheRowsWithoutValue)
{
    const QString table = u"affector_source_state"_qs;
    write(*m_backend, kUserA, table,
        { { u"source_id"_qs, u"signalled"_qs }, { u"last_signal_at"_qs, iso("2025-03-01T08:00:00Z") } },
        u"user_id,source_id"_qs);
    write(*m_backend, kUserA, table, { { u"source_id"_qs, u"silent"_qs } }, u"user_id,source_id"_qs);
    awaitTask(m_backend->clientFor(kUserA).update({ table, { { u"pause_reason"_qs, u"never signalled"_qs } },
        { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUserA) },
            { u"last_signal_at"_qs, RowFilter::Op::Is, u"null"_qs } } }));

    QHash<QString, QJsonValue> reasons;
    for (const QJsonValue &row : rowsOf(*m_backend, kUserA, table))
        reasons.insert(row[u"source_id"].toString(), row[u"pause_reason"]);
    EXPECT_EQ(reasons.value(u"silent"_qs), QJsonValue(u"never signalled"_qs));
    EXPECT_EQ(reasons.value(u"signalled"_qs), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(reasons.size(), 2);
}

TEST_P(BackendContract, SelectFiltersByUserAndPlacesRowsWithoutValueWhereAsked)
{
    struct Seed
    {
        const char *source;
        const char *lastSignalAt; // nullptr: none
    };
    const Seed seeds[] = {
        { "s1", "2025-03-01T08:02:00Z" },
        { "s2", nullptr },
        { "s3", "2025-03-01T08:03:00.500Z" },
        { "s4", "2025-03-01T08:01:00Z" },
    };
    for (const Seed &seed : seeds) {
        QJsonObject row { { u"source_id"_qs, QString::fromLatin1(seed.source) } };
        if (seed.lastSignalAt)
            row.insert(u"last_signal_at", iso(seed.lastSignalAt));
        write(*m_backend, kUserA, u"affector_source_state"_qs, row, u"user_id,source_id"_qs);
    }
    write(*m_backend, kUserB, u"affector_source_state"_qs,
        { { u"source_id"_qs, u"s9"_qs }, { u"last_signal_at"_qs, iso("2025-03-01T08:09:00Z") } },
        u"user_id,source_id"_qs);

    using Nulls = RowOrder::Nulls;
    struct Case
    {
        bool ascending;
        Nulls nulls;
        QStringList expected;
    };
    const Case cases[] = {
        { false, Nulls::Last, { u"s3"_qs, u"s1"_qs, u"s4"_qs, u"s2"_qs } },
        { false, Nulls::First, { u"s2"_qs, u"s3"_qs, u"s1"_qs, u"s4"_qs } },
        { true, Nulls::Last, { u"s4"_qs, u"s1"_qs, u"s3"_qs, u"s2"_qs } },
        { true, Nulls::First, { u"s2"_qs, u"s4"_qs, u"s1"_qs, u"s3"_qs } },
        { false, Nulls::Default, { u"s2"_qs, u"s3"_qs, u"s1"_qs, u"s4"_qs } },
        { true, Nulls::Default, { u"s4"_qs, u"s1"_qs, u"s3"_qs, u"s2"_qs } },
    };
    for (const Case &c : cases) {
        QStringList sources;
        for (const QJsonValue &row : rowsOf(*m_backend, kUserA, u"affector_source_state"_qs,
                 RowOrder { u"last_signal_at"_qs, c.ascending, c.nulls }))
            sources << row[u"source_id"].toString();
        EXPECT_EQ(sources, c.expected) << "ascending " << c.ascending << ", nulls " << static_cast<int>(c.nulls);
    }
}

TEST_P(BackendContract, SelectGivesOnlyTheAskedColumnsAndAtMostTheLimit)
{
    for (const char *source : { "s3", "s1", "s2" }) {
        write(*m_backend, kUserA, u"affector_source_state"_qs, { { u"source_id"_qs, QLatin1StringView(source) } },
            u"user_id,source_id"_qs);
    }
    struct Case
    {
        QStringList columns;
        std::optional<qsizetype> limit;
        QStringList sources;
        QStringList keys; ///< sorted
    };
    const Case cases[] = {
        { { u"source_id"_qs, u"is_paused"_qs }, 2, { u"s1"_qs, u"s2"_qs }, { u"is_paused"_qs, u"source_id"_qs } },
        { { u"source_id"_qs }, std::nullopt, { u"s1"_qs, u"s2"_qs, u"s3"_qs }, { u"source_id"_qs } },
        { { u"source_id"_qs }, 0, {}, {} },
    };
    for (const Case &c : cases) {
        const std::string label = c.columns.join(u',').toStdString() + " limit "
            + (c.limit ? std::to_string(*c.limit) : std::string("none"));
        const QJsonArray rows = awaitTask(m_backend->clientFor(kUserA).select(
            { u"affector_source_state"_qs, { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUserA) } },
                RowOrder { u"source_id"_qs, true }, c.columns, c.limit }));
        QStringList sources;
        for (const QJsonValue &row : rows) {
            sources << row[u"source_id"].toString();
            QStringList keys = row.toObject().keys();
            keys.sort();
            EXPECT_EQ(keys, c.keys) << label;
        }
        EXPECT_EQ(sources, c.sources) << label;
    }
}

TEST_P(BackendContract, UnknownTablesAndColumnsAreRefusedAndNothingIsWritten)
{
    const QJsonObject good { { u"user_id"_qs, signals::uuidText(kUserA) }, { u"client_id"_qs, idText(1) },
        { u"device_id"_qs, u"desk"_qs }, { u"is_active"_qs, true } };
    const QList<RowFilter> ofA { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUserA) } };
    struct Case
    {
        const char *unknownName;
        std::function<void(BackendClient &)> act;
    };
    const Case cases[] = {
        { "no_such_table",
            [&](BackendClient &client) {
                awaitTask(client.select({ u"no_such_table"_qs, ofA, std::nullopt }));
            } },
        { "no_such_filter_column",
            [&](BackendClient &client) {
                awaitTask(client.select({ u"computer_sessions"_qs,
                    { { u"no_such_filter_column"_qs, RowFilter::Op::Eq, u"1"_qs } }, std::nullopt }));
            } },
        { "no_such_order_column",
            [&](BackendClient &client) {
                awaitTask(client.select({ u"computer_sessions"_qs, ofA, RowOrder { u"no_such_order_column"_qs } }));
            } },
        { "no_such_selected_column",
            [&](BackendClient &client) {
                awaitTask(client.select({ u"computer_sessions"_qs, ofA, std::nullopt,
                    { u"client_id"_qs, u"no_such_selected_column"_qs }, std::nullopt }));
            } },
        { "no_such_row_column",
            [&](BackendClient &client) {
                QJsonObject bad = good;
                bad.insert(u"client_id", idText(2));
                bad.insert(u"no_such_row_column", 1);
                awaitTask(client.upsert(
                    { u"computer_sessions"_qs, QJsonArray { good, bad }, u"user_id,client_id"_qs, false }));
            } },
        { "no_such_conflict_column",
            [&](BackendClient &client) {
                awaitTask(client.upsert(
                    { u"computer_sessions"_qs, QJsonArray { good }, u"user_id,no_such_conflict_column"_qs, false }));
            } },
        { "no_such_upsert_table",
            [&](BackendClient &client) {
                awaitTask(
                    client.upsert({ u"no_such_upsert_table"_qs, QJsonArray { good }, u"user_id,client_id"_qs, false }));
            } },
        { "no_such_value_column",
            [&](BackendClient &client) {
                awaitTask(client.update({ u"computer_sessions"_qs, { { u"no_such_value_column"_qs, false } }, ofA }));
            } },
        { "no_such_update_filter",
            [&](BackendClient &client) {
                awaitTask(client.update({ u"computer_sessions"_qs, { { u"is_active"_qs, false } },
                    ofA + QList<RowFilter> { { u"no_such_update_filter"_qs, RowFilter::Op::Eq, u"1"_qs } } }));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unknownName);
        auto backend = fresh();
        try {
            c.act(backend->clientFor(kUserA));
            ADD_FAILURE() << "accepted";
        } catch (const BackendError &error) {
            EXPECT_TRUE(error.description().contains(QLatin1StringView(c.unknownName)))
                << error.description().toStdString();
        }
        EXPECT_TRUE(rowsOf(*backend, kUserA, u"computer_sessions"_qs).isEmpty());
    }
}

TEST_P(BackendContract, ValuesThatLookLikeSqlAreStoredAndComparedVerbatim)
{
    const QString device = u"desk'); DROP TABLE computer_sessions; --"_qs;
    const QString activity = u"\"quoted\" \\ back ' single ; -- ? ?1 :name"_qs;
    write(*m_backend, kUserA, u"computer_sessions"_qs,
        { { u"client_id"_qs, idText(1) }, { u"device_id"_qs, device }, { u"activity_class"_qs, activity },
            { u"started_at"_qs, iso("2025-03-01T08:00:00Z") }, { u"ended_at"_qs, iso("2025-03-01T08:05:00Z") } },
        u"user_id,client_id"_qs);
    write(*m_backend, kUserA, u"computer_sessions"_qs,
        { { u"client_id"_qs, idText(2) }, { u"device_id"_qs, u"desk"_qs },
            { u"started_at"_qs, iso("2025-03-01T08:00:00Z") }, { u"ended_at"_qs, iso("2025-03-01T08:05:00Z") } },
        u"user_id,client_id"_qs);

    auto byDevice = [&](const QString &value) {
        return awaitTask(m_backend->clientFor(kUserA).select({ u"computer_sessions"_qs,
            { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUserA) },
                { u"device_id"_qs, RowFilter::Op::Eq, value } },
            std::nullopt }));
    };
    const QJsonArray found = byDevice(device);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first()[u"device_id"].toString(), device);
    EXPECT_EQ(found.first()[u"activity_class"].toString(), activity);
    EXPECT_TRUE(byDevice(u"x' OR '1'='1"_qs).isEmpty());
    EXPECT_EQ(rowsOf(*m_backend, kUserA, u"computer_sessions"_qs).size(), 2);
}

TEST_P(BackendContract, TheCurrentSessionIsTheUserWhoseRowsTheClientWrites)
{
    // The hosted backend answers with the signed-in user; the local one with its owner, who needs no
    // sign-in. Either way the session names the user the client may read and write rows for.
    BackendClient &client = m_backend->clientFor(kUserA);
    const backend::AuthSession session = awaitTask(client.currentSession());
    ASSERT_FALSE(session.userId.isNull());
    EXPECT_EQ(awaitTask(client.currentSession()).userId, session.userId) << "stable between calls";
    awaitTask(client.upsert({ u"user_devices"_qs,
        QJsonArray { QJsonObject { { u"user_id"_qs, signals::uuidText(session.userId) },
            { u"device_id"_qs, u"desk"_qs }, { u"platform"_qs, u"mac"_qs }, { u"name"_qs, u"Desk"_qs },
            { u"last_seen_at"_qs, iso("2025-03-01T08:00:00Z") } } },
        u"user_id,device_id"_qs, false }));
    const QJsonArray rows = awaitTask(client.select({ u"user_devices"_qs,
        { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(session.userId) } }, std::nullopt }));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(equivalent(signals::uuidText(session.userId), rows.first()[u"user_id"]));
}

TEST_P(BackendContract, RealtimeDeliversInsertsAndUpdatesOfTheSubscribedUserOnly)
{
    const QString table = u"affector_source_state"_qs;
    const QString conflict = u"user_id,source_id"_qs;
    BackendClient &client = m_backend->clientFor(kUserA);
    auto subscribed
        = [&](std::shared_ptr<backend::RealtimeChannel> channel, QList<RealtimeChange> &received, QObject &receiver) {
              const RowFilter ofA { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUserA) };
              channel->listen(RealtimeChange::Type::Insert, u"public"_qs, table, ofA);
              channel->listen(RealtimeChange::Type::Update, u"public"_qs, table, ofA);
              QObject::connect(channel.get(), &backend::RealtimeChannel::changeReceived, &receiver,
                  [&received](const RealtimeChange &change) { received.append(change); });
              awaitTask(channel->subscribe());
              return channel;
          };
    QObject receiver;
    QList<RealtimeChange> received;
    auto channel = subscribed(client.channel(table + u':' + signals::uuidText(kUserA)), received, receiver);

    write(*m_backend, kUserA, table, { { u"source_id"_qs, u"mac.idle"_qs } }, conflict);
    write(*m_backend, kUserB, table, { { u"source_id"_qs, u"mac.idle"_qs } }, conflict);
    write(*m_backend, kUserA, table,
        { { u"source_id"_qs, u"mac.idle"_qs }, { u"last_signal_at"_qs, iso("2025-03-01T08:05:00Z") } }, conflict);
    awaitTask(m_backend->clientFor(kUserB).update({ table, { { u"pause_reason"_qs, u"b"_qs } },
        { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUserB) } } }));
    awaitTask(client.update(
        { table, { { u"is_paused"_qs, true } }, { { u"user_id"_qs, RowFilter::Op::Eq, signals::uuidText(kUserA) } } }));
    write(*m_backend, kUserA, table, { { u"source_id"_qs, u"mac.window_focus"_qs } }, conflict);

    // Changes arrive in commit order, so once the last write is in, every earlier one is too.
    ASSERT_TRUE(spinUntil([&] {
        return !received.isEmpty() && received.last().record[u"source_id"] == QJsonValue(u"mac.window_focus"_qs);
    })) << received.size();
    ASSERT_EQ(received.size(), 4) << "another user's change arrived";
    using Type = RealtimeChange::Type;
    const Type expectedTypes[] = { Type::Insert, Type::Update, Type::Update, Type::Insert };
    for (int i = 0; i < 4; ++i) {
        const RealtimeChange &change = received[i];
        EXPECT_EQ(change.type, expectedTypes[i]) << i;
        EXPECT_EQ(change.schema, u"public") << i;
        EXPECT_EQ(change.table, table) << i;
        EXPECT_TRUE(equivalent(signals::uuidText(kUserA), change.record[u"user_id"])) << i;
    }
    EXPECT_TRUE(equivalent(iso("2025-03-01T08:05:00Z"), received[1].record[u"last_signal_at"]));
    EXPECT_EQ(received[2].record[u"is_paused"], QJsonValue(true));
    EXPECT_EQ(received[2].oldRecord[u"id"], received[0].record[u"id"]);

    awaitTask(channel->unsubscribe());
    QObject barrierReceiver;
    QList<RealtimeChange> barrier;
    auto second = subscribed(client.channel(u"second"_qs), barrier, barrierReceiver);
    write(*m_backend, kUserA, table, { { u"source_id"_qs, u"mac.idle"_qs }, { u"pause_reason"_qs, u"after"_qs } },
        conflict);
    ASSERT_TRUE(spinUntil([&] { return barrier.size() == 1; }));
    EXPECT_EQ(received.size(), 4) << "a change arrived after unsubscribing";
}

class LocalBackendUnderTest final : public BackendUnderTest
{
public:
    BackendClient &clientFor(const QUuid &) override { return m_local.backend; }
    void setNow(signals::Instant at) override { m_local.now = at; }

private:
    TempLocalBackend m_local;
};

class SupabaseUnderTest final : public BackendUnderTest
{
public:
    BackendClient &clientFor(const QUuid &user) override { return m_supabase.clientFor(user); }
    void setNow(signals::Instant at) override { m_supabase.now = at; }

private:
    SignedInSupabase m_supabase;
};

INSTANTIATE_TEST_SUITE_P(Backends, BackendContract,
    ::testing::Values(BackendFactory { "LocalBackend", [] { return std::make_unique<LocalBackendUnderTest>(); } },
        BackendFactory { "SupabaseClient", [] { return std::make_unique<SupabaseUnderTest>(); } }),
    [](const ::testing::TestParamInfo<BackendFactory> &param) { return param.param.name; });

} // namespace
} // namespace lumack::test
