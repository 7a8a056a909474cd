#pragma once

#include "report/DayReport.h"

#include <QJsonObject>

namespace lumack::report {

/// The report's numbers for scripts, independent of the reader's language. Keys:
/// "timeZone", "from", "to" (dates), "now" (UTC), "hasData", "totals", "apps", "days". Totals:
/// "computerUseSeconds", "activeSeconds", "meetingSeconds", "meetingCount", "focusSeconds". An
/// application: "bundleId", "appName", "seconds", "share" (0 to 1, of the focus time). A day:
/// "date", "start", "end" (local time with offset), "seconds" (the day's length), "hasData",
/// "totals", "apps", "sessions" ("start", "end", "seconds", "deviceId", "open",
/// "continuesFromPreviousDay", "continuesToNextDay") and "meetings" ("start", "end", "seconds").
/// Seconds are whole, floored.
QJsonObject reportJson(const RangeReport &report);

} // namespace lumack::report
