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

/// The recording status line: "모니터링 꺼짐" when not recording, "모니터링 중" when recording with no
/// open usage session, else the whole minutes since `sessionStartedAt` (at least one, also for a
/// start after `now`) in the Korean form followed directly by "째 맥북 사용 중". The text is shown
/// verbatim in every interface language. Pure.
QString recordingStatusText(
    bool isRecording, const std::optional<signals::Instant> &sessionStartedAt, signals::Instant now);

} // namespace lumack::ui
