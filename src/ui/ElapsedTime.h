#pragma once

#include "signals/Instant.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace lumack::ui {

/// A duration of `seconds` as hours and minutes with zero units dropped: for language "ko"
/// "N분", "H시간" or "H시간 M분"; for any other language (or none) "N min", "Hh" or "Hh Mm".
/// Under a minute the result is the zero-minute form ("0분", "0 min"). Seconds are rounded half
/// away from zero first; both units truncate. Pure.
QString elapsedTimeText(double seconds, QStringView languageCode);

/// The recording status line in the interface language (see Translations.h): texts::kStatusOff
/// when not recording, texts::kStatusIdle when recording with no open usage session, else
/// texts::kStatusInUse around the whole minutes since `sessionStartedAt` (at least one, also for a
/// start after `now`) formatted by `elapsedTimeText` for interfaceLanguageCode(). Main thread, since
/// it reads the installed table.
QString recordingStatusText(
    bool isRecording, const std::optional<signals::Instant> &sessionStartedAt, signals::Instant now);

} // namespace lumack::ui
