#pragma once

#include "signals/FocusSegmentReducer.h"
#include "signals/PresenceReducer.h"
#include "signals/SignalJson.h"
#include "signals/UsageSessionReducer.h"

#include <QByteArray>

/// The JSON-lines trace format of `lumack replay`: one tick per input line, one effect per output
/// line. Recorded traces and external tools depend on it byte for byte; change nothing lightly.
namespace lumack::cli::replaytrace {

/// One input line as a tick, or why it is not a valid tick.
signals::signaljson::Decoded<signals::SignalTick> decodeTick(QByteArrayView line);

/// One output line (without the line feed) for an effect of tick number `tick`.
QByteArray encodeEffect(qsizetype tick, const signals::UsageSessionReducer::Effect &effect);
QByteArray encodeEffect(qsizetype tick, const signals::FocusSegmentReducer::Effect &effect);
QByteArray encodeEffect(qsizetype tick, const signals::PresenceReducer::Effect &effect);

/// The closing line: `{"final":{"usage":<the state in its journal form>}}`.
QByteArray encodeFinal(const signals::UsageSessionReducer::State &usage);

} // namespace lumack::cli::replaytrace
