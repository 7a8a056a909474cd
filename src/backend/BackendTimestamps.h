#pragma once

#include "signals/Instant.h"

#include <QString>
#include <QStringView>

#include <optional>

// The timestamp texts every table service writes and reads. Writing is always in UTC; reading
// accepts what the hosted backend and the embedded one return, with `Z` or an offset.
namespace lumack::backend {

/// "2025-03-01T09:15:00Z": whole seconds, sub-second parts dropped. What table services write.
QString isoTimestamp(signals::Instant at);

/// "2025-03-01T09:15:00.123Z": milliseconds. What timeline rows are written with.
QString isoFractionalTimestamp(signals::Instant at);

/// "2025-03-01T09:15:00.000500Z": microseconds, the stores' own precision. What a filter that must
/// meet a timestamp read from a row exactly compares with.
QString isoMicrosecondTimestamp(signals::Instant at);

/// A timestamp read from a row: the whole-second form first, then the fractional one; nothing when
/// neither parses.
std::optional<signals::Instant> parseBackendTimestamp(QStringView text);

/// Why a row holding the timestamp `text` cannot be decoded: "Unexpected timestamp format: " + text.
QString unexpectedTimestampFormat(QStringView text);

} // namespace lumack::backend
