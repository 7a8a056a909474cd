#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace lumack::test {

/// What one psql run printed: its standard output (rows unaligned, tuples only) and, for a
/// failed statement, the SQLSTATE of the error.
struct SqlOutcome
{
    bool ok = false;
    QString output;
    QString sqlState; ///< e.g. "42501"; empty when `ok`
    QString errorText; ///< psql's standard error, for failure messages
};

/// A private PostgreSQL cluster for one test program: made with initdb in a temporary folder,
/// served on a Unix socket in that folder only (no TCP), stopped and removed with the object. The
/// server runs as a child of the test through setpriv, which also asks the kernel to stop it (fast
/// shutdown) should the test die first, so no server outlives its test. The server refuses to run
/// as root, so under root the cluster belongs to `nobody`. Statements go through psql as the superuser
/// "postgres" over the socket, with trust authentication: the socket lies in a folder only its
/// owner (and root) may enter. Not thread-safe; one statement at a time.
class PostgresCluster
{
public:
    /// Null, with `error` set, when the server programs are missing or the cluster does not start.
    static std::unique_ptr<PostgresCluster> start(QString &error);

    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;
    ~PostgresCluster();

    /// Runs `sql` (one or more statements) in database "postgres", stopping at the first error.
    SqlOutcome run(const QString &sql) const;

private:
    PostgresCluster() = default;
    bool launch(QString &error);
    /// setpriv's arguments that run `program` as the cluster's owner, tied to this process.
    QStringList asOwner(const QString &program, const QStringList &arguments) const;

    QTemporaryDir m_folder;
    QString m_binDir;
    QProcess m_server;
    int m_ownerUid = -1;
    int m_ownerGid = -1;
};

} // namespace lumack::test
