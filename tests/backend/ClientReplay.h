#pragma once

#include "PostgresCluster.h"
#include "SignedInSupabase.h"
#include "backend/local/LocalTableSchema.h"

#include <QJsonArray>
#include <QUuid>

#include <string>

namespace lumack::test {

/// `id` as the database prints a UUID: lower case.
QString lowerId(const QUuid &id);
/// `value` as JSON text, for failure messages.
std::string shown(const QJsonValue &value);
/// Whether the database gives the column its value itself (id and the write stamps).
bool keptByBackend(const backend::local::ColumnSpec &column);
/// Every row of `table` as the superuser sees it (no row-level security), ordered by id,
/// instants printed in UTC.
QJsonArray tableRows(const PostgresCluster &database, const backend::local::TableSpec &table);

/// A signed-in client of the loopback stand-in whose table requests are replayed on the database
/// as they arrive, under the same user's claims, and checked there: every write is accepted (and
/// accepted again, changing nothing), what was sent reads back as sent, the tables hold the same
/// rows as the stand-in's, and every read answers what the stand-in answers. Failures are
/// reported as test failures. Main thread only.
class ClientReplay
{
public:
    /// `database` must hold the migrated schema and know `user` in auth.users.
    ClientReplay(const PostgresCluster &database, const QUuid &user);

    backend::BackendClient &client() { return m_env.clientFor(m_user); }

    /// Replays what the stand-in received since the last call: the writes, then the comparison
    /// of the tables, then the reads.
    void replayNew();
    /// The user's rows in the database have the client-written values of the stand-in's rows of
    /// the same key, and neither side holds a row the other lacks.
    void expectSameRows();

    /// Every replayed write and read, in order.
    const QList<HttpRequest> &writes() const { return m_writes; }
    const QList<HttpRequest> &reads() const { return m_reads; }

private:
    void replayWrite(const HttpRequest &request);
    void replayRead(const HttpRequest &request);
    /// Gives the database's rows the ids and stamps the stand-in gave, so that reads naming ids
    /// and answers holding them compare whole.
    void copyBackendColumns();
    /// The stand-in's answer to `request`, asked again with the same headers.
    QJsonArray standInAnswer(const HttpRequest &request);

    const PostgresCluster &m_database;
    QUuid m_user;
    SignedInSupabase m_env;
    qsizetype m_replayed = 0;
    QList<HttpRequest> m_writes;
    QList<HttpRequest> m_reads;
};

} // namespace lumack::test
