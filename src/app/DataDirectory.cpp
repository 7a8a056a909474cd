#include "app/DataDirectory.h"

#include <QDir>
#include <QStandardPaths>

namespace lumack::app {

DataDirectory::DataDirectory(QString root)
    : m_root(std::move(root))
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
    return DataDirectory(QDir::cleanPath(QDir::current().absoluteFilePath(chosen)));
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

} // namespace lumack::app
