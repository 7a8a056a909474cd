#include "ui/ElapsedTime.h"

#include "ui/Texts.h"
#include "ui/Translations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace lumack::ui {

QString elapsedTimeText(double seconds, QStringView languageCode)
{
    // Below one minute only the minute unit is allowed, so the text is the zero-minute form.
    const auto whole = seconds < 60 ? 0LL : static_cast<long long>(std::llround(seconds));
    const long long hours = whole / 3600;
    const long long minutes = (whole % 3600) / 60;
    const bool korean = languageCode == u"ko";
    if (std::llabs(whole) < 3600)
        return QString::number(minutes) + (korean ? QStringLiteral("분") : QStringLiteral(" min"));
    if (minutes == 0)
        return QString::number(hours) + (korean ? QStringLiteral("시간") : QStringLiteral("h"));
    return korean ? QString::number(hours) + QStringLiteral("시간 ") + QString::number(minutes) + QStringLiteral("분")
                  : QString::number(hours) + QStringLiteral("h ") + QString::number(minutes) + QStringLiteral("m");
}

QString recordingStatusText(
    bool isRecording, const std::optional<signals::Instant> &sessionStartedAt, signals::Instant now)
{
    if (!isRecording)
        return texts::tr(texts::kStatusOff);
    if (!sessionStartedAt)
        return texts::tr(texts::kStatusIdle);
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *sessionStartedAt).count();
    const long long minutes = std::max<long long>(elapsed / 60, 1);
    return texts::tr(texts::kStatusInUse).arg(elapsedTimeText(double(minutes * 60), interfaceLanguageCode()));
}

} // namespace lumack::ui
