#include "PostgresCluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace lumack::test {

namespace {

/// Debian's server programs of PostgreSQL 15 (package postgresql-15).
constexpr char kBinDir[] = "/usr/lib/postgresql/15/bin";
/// Only names the socket file: no TCP port is opened.
constexpr char kPort[] = "5433";
constexpr int kTimeoutMs = 60'000;

QString processText(QProcess &process)
{
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
}

} // namespace

std::unique_ptr<PostgresCluster> PostgresCluster::start(QString &error)
{
    std::unique_ptr<PostgresCluster> cluster(new PostgresCluster);
    if (!cluster->launch(error))
        return nullptr;
    return cluster;
}

bool PostgresCluster::launch(QString &error)
{
    m_binDir = QString::fromLatin1(kBinDir);
    for (const char *program : { "initdb", "postgres", "psql" }) {
        if (!QFileInfo(m_binDir + u'/' + QLatin1StringView(program)).isExecutable()) {
            error = QStringLiteral("%1/%2 is missing: install postgresql-15 (scripts/deps.sh)")
                        .arg(m_binDir, QLatin1StringView(program));
            return false;
        }
    }
    if (!m_folder.isValid()) {
        error = QStringLiteral("cannot make a temporary folder: %1").arg(m_folder.errorString());
        return false;
    }
    if (geteuid() == 0) {
        const passwd *nobody = getpwnam("nobody");
        if (!nobody) {
            error = QStringLiteral("running as root, and there is no user \"nobody\" to own the cluster");
            return false;
        }
        m_ownerUid = static_cast<int>(nobody->pw_uid);
        m_ownerGid = static_cast<int>(nobody->pw_gid);
        if (chown(QFile::encodeName(m_folder.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            error = QStringLiteral("cannot give %1 to nobody").arg(m_folder.path());
            return false;
        }
    }
    const QString data = m_folder.filePath(QStringLiteral("data"));
    QProcess initdb;
    initdb.setWorkingDirectory(m_folder.path());
    initdb.start(QStringLiteral("setpriv"),
        asOwner(QStringLiteral("initdb"),
            { QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-A"),
                QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                QStringLiteral("--no-sync") }));
    if (!initdb.waitForFinished(kTimeoutMs) || initdb.exitStatus() != QProcess::NormalExit || initdb.exitCode() != 0) {
        error = QStringLiteral("initdb failed: ") + processText(initdb);
        return false;
    }

    m_server.setWorkingDirectory(m_folder.path());
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_folder.filePath(QStringLiteral("server.log")));
    m_server.start(QStringLiteral("setpriv"),
        asOwner(QStringLiteral("postgres"),
            { QStringLiteral("-D"), data, QStringLiteral("-c"), QStringLiteral("listen_addresses="),
                QStringLiteral("-k"), m_folder.path(), QStringLiteral("-p"), QString::fromLatin1(kPort),
                QStringLiteral("-c"), QStringLiteral("fsync=off"), QStringLiteral("-c"),
                QStringLiteral("timezone=UTC") }));
    if (!m_server.waitForStarted(kTimeoutMs)) {
        error = QStringLiteral("the server does not start: ") + m_server.errorString();
        return false;
    }
    for (int waited = 0; waited < kTimeoutMs; waited += 100) {
        if (run(QStringLiteral("select 1;")).ok)
            return true;
        if (m_server.waitForFinished(100))
            break;
    }
    QFile log(m_folder.filePath(QStringLiteral("server.log")));
    error = QStringLiteral("the server does not answer on %1").arg(m_folder.path());
    if (log.open(QIODevice::ReadOnly))
        error += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(log.readAll());
    return false;
}

PostgresCluster::~PostgresCluster()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    // SIGINT asks for a fast shutdown: sessions end, the cluster is left consistent.
    ::kill(static_cast<pid_t>(m_server.processId()), SIGINT);
    if (!m_server.waitForFinished(kTimeoutMs))
        m_server.kill();
    m_server.waitForFinished(kTimeoutMs);
}

QStringList PostgresCluster::asOwner(const QString &program, const QStringList &arguments) const
{
    QStringList command { QStringLiteral("--pdeathsig=INT") };
    if (m_ownerUid >= 0)
        command << QStringLiteral("--reuid=%1").arg(m_ownerUid) << QStringLiteral("--regid=%1").arg(m_ownerGid)
                << QStringLiteral("--clear-groups");
    return command << QStringLiteral("--") << m_binDir + u'/' + program << arguments;
}

SqlOutcome PostgresCluster::run(const QString &sql) const
{
    QProcess process;
    process.start(m_binDir + QStringLiteral("/psql"),
        { QStringLiteral("-h"), m_folder.path(), QStringLiteral("-p"), QString::fromLatin1(kPort), QStringLiteral("-U"),
            QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres"), QStringLiteral("-X"),
            QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-v"), QStringLiteral("VERBOSITY=verbose"),
            QStringLiteral("-f"), QStringLiteral("-") });
    process.write(sql.toUtf8());
    process.closeWriteChannel();
    SqlOutcome outcome;
    if (!process.waitForFinished(kTimeoutMs)) {
        outcome.errorText = QStringLiteral("psql did not finish");
        return outcome;
    }
    outcome.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    outcome.errorText = QString::fromUtf8(process.readAllStandardError());
    outcome.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!outcome.ok) {
        static const QRegularExpression code(QStringLiteral("ERROR:  ([0-9A-Z]{5}):"));
        outcome.sqlState = code.match(outcome.errorText).captured(1);
    }
    return outcome;
}

} // namespace lumack::test
