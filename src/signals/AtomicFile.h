#pragma once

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
/// rename fails. The new file is readable by its owner only. A process killed in the middle may leave
/// a hidden ".<name>.XXXXXX" file beside `path`; nothing reads it.
///
/// Calls for one path must not overlap (each file has a single writer on one thread); calls for
/// different paths are independent.
bool replaceFileAtomically(const QString &path, QByteArrayView bytes);

/// Removes the temporary files that writes of `path` left beside it when their process was killed
/// in the middle (the ".<name>.XXXXXX" files above). Only the file's single writer may call it, and
/// only while none of its own writes runs; failures are ignored.
void removeAbandonedTemporaries(const QString &path);

} // namespace lumack::signals
