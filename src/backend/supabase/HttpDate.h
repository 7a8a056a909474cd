#pragma once

#include "signals/Instant.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace lumack::backend {

/// Parses an HTTP date in its preferred fixed form, "Sat, 01 Mar 2025 09:15:10 GMT": English
/// three-letter day and month names, two-digit day, four-digit year, 24-hour time, the literal
/// zone "GMT", single spaces, nothing before or after. The day name must be that of the date.
/// Every other text, the obsolete HTTP date forms and ISO-8601 included, gives nothing.
std::optional<signals::Instant> parseHttpDate(QStringView text);

/// The same form of `at`, whole seconds (the fraction is dropped).
QString formatHttpDate(signals::Instant at);

} // namespace lumack::backend
