#pragma once

#include "report/DayReport.h"
#include "report/ReportLabels.h"

#include <QString>

namespace lumack::report {

/// The report as lines for a terminal, in the report's zone: the totals, the focus per
/// application with its share, then for each day its totals (for a range) and its sessions with
/// start, end and length. A report without data is one line saying so.
QString reportText(const RangeReport &report, Language language);

} // namespace lumack::report
