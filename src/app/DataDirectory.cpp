#include "app/DataDirectory.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumack::app {

namespace {

constexpr QFile::Permissions kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

/// Creates the folder `path` (and any missing parent) when it is missing, and sets it to owner-only
/// when it was created here or `evenWhenItExists`. Parents keep the umask's mode: they are not ours.
bool makeOwnerOnlyFolder(const QString &path, bool evenWhenItExists, QString *problem)
{
    const bool existed = QFileInfo(path).isDir();
    if (!existed && !QDir().mkpath(path)) {
        *problem = QStringLiteral("cannot create the folder %1").arg(path);
        return false;
    }
    if (existed && !evenWhenItExists)
        return true;
    // Set rather than created with the mode: the umask would take bits away, never add them.
    if (!QFile::setPermissions(path, kOwnerOnlyFolder)) {
        *problem = QStringLiteral("cannot make the folder %1 readable by its owner only").arg(path);
        return false;
    }
    return true;
}

} // namespace

DataDirectory::DataDirectory(QString root, bool namedByUser)
    : m_root(std::move(root))
    , m_namedByUser(namedByUser)
{ }

DataDirectory DataDirectory::resolve(const QString &option)
{
    return resolve(option, qEnvironmentVariable(kEnvironmentVariable),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), QDir::tempPath());
}

DataDirectory DataDirectory::resolve(
    const QString &option, const QString &environment, const QString &dataHome, const QString &temporary)
{
    QString chosen;
    if (!option.isEmpty())
        chosen = option;
    else if (!environment.isEmpty())
        chosen = environment;
    else if (!dataHome.isEmpty())
        chosen = QDir(dataHome).filePath(QStringLiteral("Lumack"));
    else
        chosen = QDir(temporary).filePath(QStringLiteral("Lumack"));
    const bool namedByUser = !option.isEmpty() || !environment.isEmpty();
    return DataDirectory(QDir::cleanPath(QDir::current().absoluteFilePath(chosen)), namedByUser);
}

QString DataDirectory::signalsFolder() const
{
    return m_root + QStringLiteral("/signals");
}

QString DataDirectory::journalFile() const
{
    return signalsFolder() + QStringLiteral("/usage-session-journal.json");
}

QString DataDirectory::outboxFile() const
{
    return signalsFolder() + QStringLiteral("/outbox-pending.jsonl");
}

QString DataDirectory::localStoreFile() const
{
    return m_root + QStringLiteral("/local.sqlite");
}

QString DataDirectory::sessionFile() const
{
    return m_root + QStringLiteral("/supabase-session.json");
}

QString DataDirectory::recorderLockFile() const
{
    return m_root + QStringLiteral("/recorder.lock");
}

bool DataDirectory::prepare(QString *problem) const
{
    return makeOwnerOnlyFolder(m_root, !m_namedByUser, problem) && makeOwnerOnlyFolder(signalsFolder(), true, problem);
}

RecorderLock::RecorderLock(const DataDirectory &data)
    : m_data(data)
    , m_file(std::make_unique<QLockFile>(data.recorderLockFile()))
{
    // Only a live holder counts: the age of the file says nothing, a recorder runs for weeks.
    m_file->setStaleLockTime(0);
}

RecorderLock::~RecorderLock() = default;

bool RecorderLock::tryTake()
{
    if (m_file->isLocked())
        return true;
    m_problem.clear();
    if (!m_data.prepare(&m_problem))
        return false;
    return m_file->tryLock(0);
}

QString RecorderLock::refusal() const
{
    if (!m_problem.isEmpty())
        return m_problem;
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_file->error() == QLockFile::LockFailedError && m_file->getLockInfo(&pid, &host, &application))
        return QStringLiteral("another recorder (process %1) records into this data folder; its lock is %2")
            .arg(pid)
            .arg(m_data.recorderLockFile());
    return QStringLiteral("cannot take the recorder lock %1: %2").arg(m_data.recorderLockFile(), lockFolderProblem());
}

QString RecorderLock::lockFolderProblem() const
{
    // QLockFile keeps the system's reason to itself; the two that stop a lock being written are
    // asked of the folder directly, in the system's words.
    const QByteArray folder = QFile::encodeName(QFileInfo(m_data.recorderLockFile()).absolutePath());
    if (::access(folder.constData(), W_OK) != 0)
        return qt_error_string(errno);
    struct statvfs space
    {
    };
    if (::statvfs(folder.constData(), &space) == 0 && space.f_bavail == 0)
        return qt_error_string(ENOSPC);
    return QStringLiteral("the lock file could not be written");
}

} // namespace lumack::app
