#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace lumack::platform {

/// How the desktop entries this application writes for itself (the autostart entry, the URL
/// handler entry) name the program, decided once per registration.
struct RegisteredProgram
{
    /// What the entry's Exec line starts, before quoting: the bare file name ("lumack") when the
    /// running program is the one the search path finds under that name (the installed program,
    /// which a later update replaces in place), else the program's absolute path. Empty when the
    /// program must not be registered.
    QString executable;
    /// Why the program must not be registered, as one sentence for the log; empty when it may.
    QString refusal;
};

/// Decides how to register `program` (the absolute path of the running executable) for the
/// desktop to start later, after this process is gone. Refused when the path holds a character
/// that an Exec line's quoting cannot carry (any control character, a newline among them, or a
/// byte that is no text), and when the program or a folder above it could be changed by another
/// user: writable by all, sticky (as /tmp is), owned by someone other than `user` or root, or
/// writable by a group other than `group`. Once such a folder's content is gone, anyone could put
/// a program of their own where the entry points, and the desktop would start it for this user.
/// `searchPath` is the PATH the desktop starts programs with.
RegisteredProgram registeredProgram(const QString &program, const QStringList &searchPath, uid_t user, gid_t group);

/// The same for this process's user and group.
RegisteredProgram registeredProgram(const QString &program, const QStringList &searchPath);

} // namespace lumack::platform
