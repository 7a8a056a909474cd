#include "platform/linux/desktop/RegisteredProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace lumack::platform {

namespace {

/// A character that no Exec line can carry: the desktop entry format has no escape for control
/// characters in Exec, and U+FFFD stands for bytes of the file name that were no text, so the
/// name written would not be the program's.
bool uncarried(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0xfffd;
}

/// Why another user could change what `path` is, or empty when nobody but `user` and root can.
QString writableByOthers(const QString &path, uid_t user, gid_t group, bool folder)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    if (status.st_uid != user && status.st_uid != 0)
        return QStringLiteral("%1 belongs to another user").arg(path);
    if (status.st_mode & S_IWOTH)
        return QStringLiteral("%1 is writable by every user").arg(path);
    if (folder && (status.st_mode & S_ISVTX))
        return QStringLiteral("%1 is a shared folder (sticky)").arg(path);
    if ((status.st_mode & S_IWGRP) && status.st_gid != group)
        return QStringLiteral("%1 is writable by a group of other users").arg(path);
    return {};
}

/// The reason against `path`, the program, and every folder above it.
QString unsafeLocation(const QString &path, uid_t user, gid_t group)
{
    if (const QString why = writableByOthers(path, user, group, false); !why.isEmpty())
        return why;
    QString folder = QFileInfo(path).path();
    while (true) {
        if (const QString why = writableByOthers(folder, user, group, true); !why.isEmpty())
            return why;
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return {};
        folder = parent;
    }
}

} // namespace

RegisteredProgram registeredProgram(const QString &program, const QStringList &searchPath, uid_t user, gid_t group)
{
    const auto refuse = [](const QString &why) { return RegisteredProgram { {}, why }; };
    if (std::any_of(program.begin(), program.end(), uncarried))
        return refuse(QStringLiteral("its path holds a character a desktop entry cannot carry"));
    if (!QDir::isAbsolutePath(program))
        return refuse(QStringLiteral("\"%1\" is not an absolute path").arg(program));
    const QString cleaned = QDir::cleanPath(program);
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    for (const QString &path : { cleaned, canonical }) {
        if (path.isEmpty())
            continue;
        if (const QString why = unsafeLocation(path, user, group); !why.isEmpty())
            return refuse(QStringLiteral("%1 could be replaced by another user: %2").arg(cleaned, why));
    }

    const QString name = QFileInfo(cleaned).fileName();
    // An empty list would make the lookup search this process's PATH instead.
    const QString found = searchPath.isEmpty() ? QString() : QStandardPaths::findExecutable(name, searchPath);
    if (!found.isEmpty() && !canonical.isEmpty() && QFileInfo(found).canonicalFilePath() == canonical)
        return { name, {} };
    return { cleaned, {} };
}

RegisteredProgram registeredProgram(const QString &program, const QStringList &searchPath)
{
    return registeredProgram(program, searchPath, ::geteuid(), ::getegid());
}

} // namespace lumack::platform
