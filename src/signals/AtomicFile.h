#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace lumack::signals {

/// Replaces the file at `path` with `bytes` so that every reader — the next start after a crash or
/// a power loss included — finds either the previous content or the new one, never a mix. The bytes
/// go to a fresh temporary file in the same folder, which is flushed to disk and renamed over `path`;
/// the folder is flushed afterwards so that the rename itself is durable. Missing folders on the way
/// to `path` are created on every call, so a folder deleted while the program runs comes back.
///
/// Returns false, with the previous content (or absence) of `path` untouched, when a step up to the
/// rename fails; `problem`, when given, then says which step and why in the system's words (a full
/// disk: "No space left on device"). The new file is readable by its owner only. A process killed in the middle may
/// leave a hidden ".<name>.XXXXXX" file beside `path`; nothing reads it.
///
/// Calls for one path must not overlap (each file has a single writer on one thread); calls for
/// different paths are independent.
bool replaceFileAtomically(const QString &path, QByteArrayView bytes, QString *problem = nullptr);

/// Removes the temporary files that writes of `path` left beside it when their process was killed
/// in the middle (the ".<name>.XXXXXX" files above). Only the file's single writer may call it, and
/// only while none of its own writes runs; failures are ignored.
void removeAbandonedTemporaries(const QString &path);

/// What reading one of the program's own files gave.
struct OwnFileReading
{
    bool missing = false; ///< nothing at the path (or a file where a folder on the way to it should be)
    QByteArray bytes; ///< the whole file, when `problem` is empty and it is not missing
    QString
        problem; ///< why it was not read, for a person: "not a regular file", "larger than … bytes", the system's text
};

/// Reads the program's own file at `path` (symbolic links followed) whole, but only when it is a
/// regular file of at most `maxBytes` bytes: a device, a FIFO, a folder or a larger file is
/// reported in `problem` and never read, so no file put in the place of one of ours can make a
/// read wait for a writer or go on without end. Never blocks on the file's type; any thread.
OwnFileReading readOwnFile(const QString &path, qint64 maxBytes);

} // namespace lumack::signals
