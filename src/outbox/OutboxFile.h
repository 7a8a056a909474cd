#pragma once

#include "outbox/OutboxOperation.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

/// The outbox's pending file: one operation per line, lines joined by single line feeds, no line
/// feed after the last one, an empty queue an empty file.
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
    QList<Entry> entries; ///< the decodable lines, in file order, each kept byte for byte
    qsizetype undecodableLines = 0; ///< non-empty lines that did not decode; they are skipped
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

/// The entries of a file's bytes, by the rules of `load` (the caller enforces the size limit).
Content parse(const QByteArray &bytes);

/// The file's text for `entries`.
QByteArray text(const QList<Entry> &entries);

/// Moves the file at `path`, which exists but cannot be read, out of the way of the next rewrite:
/// to "<stem>.unreadable-<UTC time, e.g. 20250301T091500Z>.jsonl" in the same folder, with "-2",
/// "-3"... after the time when that name is taken. Never replaces anything. Returns the new path,
/// or nothing when the move failed (the file is then where it was).
std::optional<QString> setAside(const QString &path, signals::Instant now);

/// The files `setAside` made for `path`, oldest first.
QStringList setAsideFiles(const QString &path);

} // namespace lumack::outbox::file
