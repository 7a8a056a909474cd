#pragma once

#include <QString>

#include <memory>

class QLockFile;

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
    /// Held by the one process that records into this folder (`RecorderLock`).
    QString recorderLockFile() const;

    /// Makes the folder and its signals folder exist and readable by their owner only (0700, whatever
    /// the umask): they hold the whole usage history. A folder created here, the signals folder and
    /// the folder this program chose itself (no option, no environment variable) are set to 0700
    /// even when they exist; a folder the user named that already exists keeps the mode the user gave
    /// it. False, with `problem` set to one line, when a folder cannot be created or set.
    bool prepare(QString *problem) const;

private:
    DataDirectory(QString root, bool namedByUser);

    QString m_root;
    bool m_namedByUser = false;
};

/// The claim of the one process that records into a data folder (the tray application or
/// `lumack --headless`): two recorders would each count the same use in a session of their own and
/// rewrite the journal and the outbox from their own memory, erasing what the other had queued.
/// Commands that only read (status, report, replay) take no lock.
///
/// Held from a successful `tryTake` until destruction, in a lock file that names the holder's process.
/// A holder that died without releasing it (SIGKILL, a crash) no longer counts: the next `tryTake`
/// takes the lock over. Main thread.
class RecorderLock
{
public:
    explicit RecorderLock(const DataDirectory &data);
    ~RecorderLock();
    RecorderLock(const RecorderLock &) = delete;
    RecorderLock &operator=(const RecorderLock &) = delete;

    /// Prepares the folder (`DataDirectory::prepare`) and takes the lock unless a live process holds
    /// it; true while this object holds it.
    bool tryTake();
    /// Why the last `tryTake` failed, naming the holding process where it is known: one line.
    QString refusal() const;

private:
    /// Why no lock file can be written into the data folder (not writable, a full disk), in the
    /// system's words.
    QString lockFolderProblem() const;

    DataDirectory m_data;
    std::unique_ptr<QLockFile> m_file;
    QString m_problem;
};

} // namespace lumack::app
