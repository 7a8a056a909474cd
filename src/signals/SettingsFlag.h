#pragma once

#include <QLatin1StringView>

class QSettings;

namespace lumack::signals {

/// Reads the yes-or-no preference `key`. Only a real true turns it on: the boolean true (as this
/// program writes it), or the text "true" or "1" (as a person types it into the settings file).
/// Absent, false, "false", "0" and the empty text are off. Anything else is off as well, and is
/// reported in one log line per key and text for the life of the process, since QVariant's own
/// reading would take "no" or "off" for true. Any thread.
bool settingsFlag(const QSettings &settings, QLatin1StringView key);

} // namespace lumack::signals
