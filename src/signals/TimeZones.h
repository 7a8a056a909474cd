#pragma once

#include <QString>
#include <QTimeZone>

#include <optional>

namespace lumack::signals {

/// The zone of the time-zone database named `identifier` ("Europe/Berlin", "Etc/UTC", "UTC",
/// legacy links such as "Asia/Calcutta"); nothing when the database holds no such zone.
///
/// Stricter than a bare QTimeZone, which also accepts any word as a POSIX rule ("Nowhere" would
/// silently become UTC), and wider than QTimeZone::isTimeZoneIdAvailable, whose list misses
/// links and Etc/ names. Identifiers come from files and traces, so anything that is not a plain
/// database name (empty, absolute, "..", odd characters) is unknown and never reaches the file system.
std::optional<QTimeZone> knownTimeZone(const QString &identifier);

/// The zone named `identifier`, or the system zone when it names no known zone.
QTimeZone timeZoneOrSystem(const QString &identifier);

} // namespace lumack::signals
