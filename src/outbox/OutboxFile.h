#pragma once

#include "outbox/OutboxOperation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

/// The outbox's pending file: one line per record, lines joined by single line feeds, no line feed
/// after the last one, an empty queue an empty file.
///
/// A record is an operation line (`line::encode`) or a removal line (`removalLine`). The file is a
/// log: read from the top, an operation line queues its operation at the back, in place of any
/// queued operation of the same kind and dedup key or of the same id; a removal line takes the
/// operations it names out of the queue. A file written as one operation line per queued
/// operation, in queue order, therefore reads as exactly that queue. A reader that knows only
/// operation lines skips removal lines as undecodable and queues each operation of the file in
/// order: it may deliver some again, which the receivers take as the same write repeated.
namespace lumack::outbox::file {

/// A queued operation together with its line, so that rewriting the file costs no encoding.
struct Entry
{
    OutboxOperation operation;
    QByteArray line;
};

Entry entryFor(OutboxOperation operation);

struct Content
{
    QList<Entry> entries; ///< the queue the file stands for, each operation's line kept byte for byte
    qsizetype undecodableLines = 0; ///< non-empty lines that did not decode; they are skipped
    /// Bytes of lines (line feeds included) that stand for no queued operation: superseded and
    /// removed operations, removal lines, undecodable lines. Zero for a file that holds the queue alone.
    qint64 deadBytes = 0;
    bool missing = false; ///< no file at the path
    QString readError; ///< set when the file exists but cannot be read
};

/// The longest line read as an operation; a longer one counts as undecodable.
inline constexpr qsizetype kMaxLineBytes = 1024 * 1024;
/// The largest file read as an outbox (weeks of operations waiting); a larger file, and anything
/// that is not a regular file, is not read at all but reported in `Content::readError`.
inline constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

/// Reads the file at `path` without changing anything on disk, within the limits above. Pieces
/// between line feeds that are empty are ignored; every other piece that does not decode (bytes
/// that are not UTF-8 and lines longer than `kMaxLineBytes` included) is skipped on its own, so
/// damage to one line never costs the others.
Content load(const QString &path);

/// The same for the file's bytes.
Content parse(const QByteArray &bytes);

/// The file's text for `entries`: one operation line each, in order.
QByteArray text(const QList<Entry> &entries);

/// The removal line of the operations with `ids`: {"delivered":["<UUID>",...]}. Never fails.
QByteArray removalLine(const QList<QUuid> &ids);
/// The ids of a removal line: an object whose "delivered" is an array of canonical UUID texts (other
/// keys ignored); nothing for any other line.
std::optional<QList<QUuid>> decodeRemovalLine(const QByteArray &line);

/// Moves the file at `path`, which exists but cannot be read, out of the way of the next rewrite:
/// to "<stem>.unreadable-<UTC time, e.g. 20250301T091500Z>.jsonl" in the same folder, with "-2",
/// "-3"... after the time when that name is taken. Never replaces anything. Returns the new path,
/// or nothing when the move failed (the file is then where it was).
std::optional<QString> setAside(const QString &path, signals::Instant now);

/// The files `setAside` made for `path`, oldest first.
QStringList setAsideFiles(const QString &path);

} // namespace lumack::outbox::file
