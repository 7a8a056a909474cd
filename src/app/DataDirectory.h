#pragma once

#include <QString>

namespace lumack::app {

/// The folder that holds this user's local state, and the layout inside it:
/// `signals/usage-session-journal.json`, `signals/outbox-pending.jsonl`, `local.sqlite` and
/// `supabase-session.json`.
/// One per operating-system user account; every `lumack` command resolves it the same way.
class DataDirectory
{
public:
    /// The environment variable that points every command at another data folder.
    static constexpr const char *kEnvironmentVariable = "LUMACK_DATA_DIR";

    /// The folder named by `option` (the `--data-dir` value; empty when not given), else by the
    /// environment variable, else "Lumack" in the XDG data home, else "Lumack" in the temporary
    /// folder. Relative paths are taken from the current folder. Nothing is created.
    static DataDirectory resolve(const QString &option);

    /// The same rule with its inputs given; empty strings count as absent.
    static DataDirectory resolve(
        const QString &option, const QString &environment, const QString &dataHome, const QString &temporary);

    /// Absolute and clean, without a trailing separator.
    const QString &root() const { return m_root; }
    QString signalsFolder() const;
    QString journalFile() const;
    QString outboxFile() const;
    QString localStoreFile() const;
    /// The hosted backend's session where no secret service answers (owner-only, unencrypted).
    QString sessionFile() const;

private:
    explicit DataDirectory(QString root);

    QString m_root;
};

} // namespace lumack::app
