#pragma once

#include "app/DataDirectory.h"
#include "backend/BackendClient.h"
#include "cli/DayRangeOptions.h"
#include "signals/Instant.h"

#include <QCoroTask>
#include <QDate>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <variant>

namespace lumack::cli {

enum class ReportFormat { Text, Json, Svg, Png };

/// What `lumack report` was asked for.
struct ReportRequest
{
    static constexpr int kMaxDays = DayRange::kMaxDays;
    static inline const QDate kLastDay = DayRange::kLastDay;

    QDate from;
    QDate to;
    ReportFormat format = ReportFormat::Text;
    QString outputFile; ///< empty: standard output
};

/// Reads `lumack report [--day D | --from D --to D] [--format F] [--output FILE]` (program name
/// first); `today` is the day when none is given. Returns the request, or the exit status when the
/// command ends here: 0 after the help, 2 after a bad argument (the reason goes to `errors`): a date
/// that is not one or is after `kLastDay`, a range longer than `kMaxDays`.
std::variant<ReportRequest, int> parseReportArguments(
    const QStringList &arguments, QDate today, QIODevice &output, QIODevice &errors);

/// Where a report's numbers come from and for whom it is written.
struct ReportSources
{
    /// The backend to read; nothing when nothing has been recorded yet (no local store), which
    /// reads as a report without data. Not owned.
    backend::BackendClient *backend = nullptr;
    QTimeZone zone;
    signals::Instant now;
    QString languageCode;
};

/// `lumack report ...` on this machine: the days of the system time zone, the backend of the
/// configuration (nothing is read when the embedded store has not been made yet), the
/// application's language. Returns the exit status (see `parseReportArguments`, `writeReport`);
/// a configuration that cannot be used is status 1. Runs the event loop until the report is written.
int runReport(const QStringList &arguments, const app::DataDirectory &data, QIODevice &output, QIODevice &errors);

/// Whether the `report` arguments (program name first) ask for a picture.
bool reportDraws(const QStringList &arguments);

/// Reads the signed-in user's records for `request` from `sources.backend` and writes the report
/// to the output file or `output`. Returns the exit status: 0 (also when there is no data, which
/// is said: on `output` for text, on `errors` beside the JSON or picture), 1 when the backend
/// cannot be read (nobody signed in, unreachable, refused, a broken store) or the output file
/// cannot be written, each with its reason on `errors`. An output file that is a regular file, or
/// a new name, is replaced whole (left as it was on a failure), in place when its folder cannot take
/// a new file; a FIFO or a character device (/dev/stdout included) is written into; anything else
/// (a folder, a socket, a block device) is refused with status 1. Pictures need a QGuiApplication. Never throws.
QCoro::Task<int> writeReport(ReportRequest request, ReportSources sources, QIODevice &output, QIODevice &errors);

} // namespace lumack::cli
