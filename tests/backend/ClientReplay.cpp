#include "ClientReplay.h"

#include "PostgrestSql.h"
#include "TaskRunner.h"
#include "signals/IsoInstant.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <algorithm>

namespace lumack::test {

namespace {

using backend::local::ColumnSpec;
using backend::local::TableSpec;

const TableSpec &tableOf(const HttpRequest &request)
{
    return *backend::local::findLocalTable(request.path.section(u'/', 3));
}

QJsonArray jsonArray(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

/// `rows` in the order of their ids, for answers that ask for no order.
QJsonArray byId(const QJsonArray &rows)
{
    QList<QJsonValue> list(rows.begin(), rows.end());
    std::sort(list.begin(), list.end(),
        [](const QJsonValue &a, const QJsonValue &b) { return a[u"id"].toString() < b[u"id"].toString(); });
    QJsonArray sorted;
    for (const QJsonValue &row : std::as_const(list))
        sorted.append(row);
    return sorted;
}

/// The row of `rows` whose unique key holds the values of `sent` (UUIDs in any case).
QJsonObject rowWithKey(const TableSpec &table, const QJsonArray &rows, const QJsonObject &sent)
{
    for (const QJsonValue &row : rows) {
        const bool same = std::all_of(table.uniqueKey.begin(), table.uniqueKey.end(), [&](const char *name) {
            const QString column = QString::fromLatin1(name);
            return row[column].toString().compare(sent[column].toString(), Qt::CaseInsensitive) == 0;
        });
        if (same)
            return row.toObject();
    }
    return {};
}

QString requestText(const HttpRequest &request)
{
    return QString::fromLatin1(request.method) + u' ' + request.path + u'?' + QString::fromLatin1(request.rawQuery)
        + u' ' + QString::fromUtf8(request.body);
}

} // namespace

QString lowerId(const QUuid &id)
{
    return signals::uuidText(id).toLower();
}

std::string shown(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact).toStdString();
}

bool keptByBackend(const ColumnSpec &column)
{
    return column.role != backend::local::ColumnRole::Client;
}

QJsonArray tableRows(const PostgresCluster &database, const TableSpec &table)
{
    const SqlOutcome outcome = database.run(QStringLiteral(
        "set timezone to 'UTC'; select coalesce(json_agg(t order by id), '[]'::json) from public.\"%1\" t;")
                                                .arg(table.tableName()));
    EXPECT_TRUE(outcome.ok) << outcome.errorText.toStdString();
    return jsonArray(outcome.output);
}

ClientReplay::ClientReplay(const PostgresCluster &database, const QUuid &user)
    : m_database(database)
    , m_user(user)
{
    // The stand-in stamps its rows now, as the database does: both see the same rows as stale.
    m_env.now = signals::systemWallClock();
}

void ClientReplay::replayNew()
{
    const QList<HttpRequest> &log = m_env.fake.requests();
    QList<HttpRequest> fresh;
    for (qsizetype i = m_replayed; i < log.size(); ++i) {
        if (log[i].path.startsWith(QStringLiteral("/rest/v1/")) && log[i].path != u"/rest/v1/")
            fresh.append(log[i]);
    }
    for (const HttpRequest &request : std::as_const(fresh)) {
        if (request.method != "GET")
            replayWrite(request);
    }
    expectSameRows();
    copyBackendColumns();
    for (const HttpRequest &request : std::as_const(fresh)) {
        if (request.method == "GET")
            replayRead(request);
    }
    m_replayed = m_env.fake.requests().size(); // leaves out the reads asked again of the stand-in
}

void ClientReplay::expectSameRows()
{
    for (const TableSpec &table : backend::local::localTables()) {
        SCOPED_TRACE(table.name);
        const QJsonArray expected = m_env.fake.rows(table.tableName());
        QJsonArray actual;
        for (const QJsonValue &row : tableRows(m_database, table)) {
            if (row[u"user_id"] == lowerId(m_user))
                actual.append(row);
        }
        ASSERT_EQ(actual.size(), expected.size()) << "database: " << QJsonDocument(actual).toJson().toStdString();
        for (const QJsonValue &wanted : expected) {
            const QJsonObject found = rowWithKey(table, actual, wanted.toObject());
            ASSERT_FALSE(found.isEmpty()) << "missing " << QJsonDocument(wanted.toObject()).toJson().toStdString();
            for (const ColumnSpec &column : table.columns) {
                if (!keptByBackend(column)) {
                    EXPECT_EQ(shown(found[column.columnName()]), shown(wanted[column.columnName()])) << column.name;
                }
            }
        }
    }
}

void ClientReplay::replayWrite(const HttpRequest &request)
{
    const TableSpec &table = tableOf(request);
    SCOPED_TRACE(requestText(request).toStdString());
    const QString statement = asCaller(postgrestSql(request), lowerId(m_user));
    const SqlOutcome first = m_database.run(statement);
    ASSERT_TRUE(first.ok) << first.errorText.toStdString();
    m_writes.append(request);
    if (request.method != "POST")
        return;
    const SqlOutcome again = m_database.run(statement);
    ASSERT_TRUE(again.ok) << again.errorText.toStdString();
    EXPECT_EQ(again.output, first.output) << "a repeated upsert writes as many rows";

    // What was sent reads back as sent: instants to the microsecond, UUIDs in any case.
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    const QJsonArray sentRows = body.isArray() ? body.array() : QJsonArray { body.object() };
    const QJsonArray stored = tableRows(m_database, table);
    for (const QJsonValue &sentRow : sentRows) {
        const QJsonObject sent = sentRow.toObject();
        const QJsonObject row = rowWithKey(table, stored, sent);
        ASSERT_FALSE(row.isEmpty());
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            const ColumnSpec &column = table.columns[std::size_t(table.columnIndex(it.key()))];
            const QJsonValue back = row[it.key()];
            if (column.type == backend::local::ColumnType::Timestamp) {
                EXPECT_EQ(signals::parseIsoInstant(back.toString(), signals::FractionalSeconds::Allow),
                    signals::parseIsoInstant(it.value().toString(), signals::FractionalSeconds::Allow))
                    << it.key().toStdString() << " reads back as " << back.toString().toStdString();
            } else if (column.type == backend::local::ColumnType::Uuid) {
                EXPECT_EQ(back.toString().toStdString(), it.value().toString().toLower().toStdString());
            } else {
                EXPECT_EQ(shown(back), shown(it.value())) << it.key().toStdString();
            }
        }
    }
}

void ClientReplay::copyBackendColumns()
{
    // As the superuser in the replica role, so that the stamping trigger stays quiet.
    QString statements = QStringLiteral("set session_replication_role = replica;\n");
    for (const TableSpec &table : backend::local::localTables()) {
        for (const QJsonValue &row : m_env.fake.rows(table.tableName())) {
            QStringList assignments;
            for (const ColumnSpec &column : table.columns) {
                if (keptByBackend(column))
                    assignments << QStringLiteral("\"%1\" = '%2'")
                                       .arg(column.columnName(), row[column.columnName()].toString());
            }
            QStringList key;
            for (const char *name : table.uniqueKey)
                key << QStringLiteral("\"%1\" = '%2'")
                           .arg(QLatin1StringView(name), row[QLatin1StringView(name)].toString());
            statements += QStringLiteral("update public.\"%1\" set %2 where %3;\n")
                              .arg(table.tableName(), assignments.join(u','), key.join(QStringLiteral(" and ")));
        }
    }
    const SqlOutcome outcome = m_database.run(statements);
    ASSERT_TRUE(outcome.ok) << outcome.errorText.toStdString();
}

QJsonArray ClientReplay::standInAnswer(const HttpRequest &request)
{
    QNetworkRequest again(
        QUrl::fromEncoded(m_env.fake.url().toEncoded() + request.path.toUtf8() + '?' + request.rawQuery));
    for (const auto &[name, value] : request.headers) {
        if (name != "host" && name != "content-length" && name != "connection")
            again.setRawHeader(name, value);
    }
    QNetworkReply *reply = m_env.network.get(again);
    runTask(qCoro(reply).waitForFinished());
    const QByteArray body = reply->readAll();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << body.toStdString();
    reply->deleteLater();
    return QJsonDocument::fromJson(body).array();
}

void ClientReplay::replayRead(const HttpRequest &request)
{
    SCOPED_TRACE(requestText(request).toStdString());
    const SqlOutcome outcome = m_database.run(asCaller(postgrestSql(request), lowerId(m_user)));
    ASSERT_TRUE(outcome.ok) << outcome.errorText.toStdString();
    m_reads.append(request);
    QJsonArray actual = jsonArray(outcome.output);
    QJsonArray expected = standInAnswer(request);
    if (!request.rawQuery.contains("order=")) {
        actual = byId(actual);
        expected = byId(expected);
    }
    EXPECT_EQ(actual, expected) << "database: " << QJsonDocument(actual).toJson().toStdString()
                                << "stand-in: " << QJsonDocument(expected).toJson().toStdString();
}

} // namespace lumack::test
