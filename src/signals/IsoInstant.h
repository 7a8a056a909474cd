#pragma once

#include "signals/Instant.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace lumack::signals {

/// Whether a parsed ISO-8601 text may carry a fractional second.
enum class FractionalSeconds { Reject, Allow };

/// "2025-03-01T09:15:00Z": whole seconds in UTC; any sub-second part is dropped (floored).
QString formatIsoSeconds(Instant at);

/// "2025-03-01T09:15:00.750Z": UTC with exactly three fractional digits (floored to milliseconds).
QString formatIsoMillis(Instant at);

/// Parses the internet date-time form `YYYY-MM-DDTHH:MM:SS[.fff…](Z|±hh:mm)`. Anything else —
/// other separators, a missing zone, out-of-range fields, or a fraction under `Reject` — gives nothing.
std::optional<Instant> parseIsoInstant(QStringView text, FractionalSeconds fractions);

} // namespace lumack::signals
