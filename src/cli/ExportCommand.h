#pragma once

#include "app/DataDirectory.h"
#include "backend/BackendClient.h"
#include "cli/DayRangeOptions.h"
#include "cli/ExportRows.h"

#include <QCoroTask>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <variant>

namespace lumack::cli {

/// What `lumack export` was asked for.
struct ExportRequest
{
    std::optional<DayRange> days; ///< nothing: every row, whenever it starts
    ExportFormat format = ExportFormat::Jsonl;
    QString outputFile; ///< empty: standard output
};

/// Reads `lumack export [--day D | --from D --to D] [--format jsonl|csv] [--output FILE]` (program
/// name first). Returns the request, or the exit status when the command ends here: 0 after the
/// help, 2 after a bad argument, with the reason on `errors` (the day options' rules are those of
/// `lumack report`).
std::variant<ExportRequest, int> parseExportArguments(
    const QStringList &arguments, QIODevice &output, QIODevice &errors);

/// Where the exported rows come from.
struct ExportSources
{
    /// The backend to read; nothing when nothing has been recorded yet, which exports no row. Not owned.
    backend::BackendClient *backend = nullptr;
    QTimeZone zone; ///< whose local days `ExportRequest::days` are
};

/// Writes every usage session and every focus, presence and meeting event of the signed-in user
/// whose start lies in the request's days (from the first day's midnight up to the midnight after
/// the last) to the output file or `output`, as it reads them: the sessions, then the focus, the
/// presence and the meeting events, each in the order of their "id", with every column of their
/// table. Memory stays bounded by one read (`report::kPageRows` rows) whatever the range holds.
///
/// Returns the exit status: 0 (also for no rows: the CSV header alone, or nothing), 1 when the
/// backend cannot be read or the output cannot be written, with the reason on `errors`. The output
/// file is written as `OutputFile` describes: a replaced regular file is left as it was after a
/// failure, while standard output, a FIFO or a device keeps the rows written before it. Never throws.
QCoro::Task<int> writeExport(ExportRequest request, ExportSources sources, QIODevice &output, QIODevice &errors);

/// `lumack export ...` on this machine: the days of the system time zone and the backend of the
/// configuration (a missing embedded store is not made). Returns the exit status (see
/// `parseExportArguments`, `writeExport`); a configuration that cannot be used is status 1. Runs
/// the event loop until the export is written.
int runExport(const QStringList &arguments, const app::DataDirectory &data, QIODevice &output, QIODevice &errors);

} // namespace lumack::cli
