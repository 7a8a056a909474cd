#pragma once

#include "backend/BackendClient.h"
#include "report/DayReport.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QUuid>

#include <functional>

#include <optional>

// The backend reads behind a report: the user's usage sessions and timeline events that may cover
// part of a stretch of time, through the same filters on the embedded store and the hosted project.
namespace lumack::report {

/// Records are fetched from this long before the stretch: a record that began earlier and still
/// runs into it is then found by a bounded range of its start time, which the stores index. The
/// recorder splits usage sessions at midnight and no segment runs for a week, so nothing that
/// covers the stretch is missed.
inline constexpr std::chrono::hours kLookback { 7 * 24 };

/// Rows asked for per read: the hosted projects' default maximum answer.
inline constexpr qsizetype kPageRows = 1000;

/// One read behind a report, and what its rows are.
struct RecordQuery
{
    backend::SelectQuery select;
    /// The kind of every row the select answers (it filters by the category); nothing for the
    /// usage sessions.
    std::optional<EventKind> events;
    /// For events, the same rows as spans, with the payload as the one text for focus: a backend
    /// that answers it is read so instead of through the select.
    backend::SpanQuery spans;
};

/// The selects of `user`'s records that may cover part of `stretch`: the usage sessions, then the
/// focus, presence and meeting events. Each is filtered by the user, by a start within
/// [stretch.start - kLookback, stretch.end] and by an end after the stretch's start (for sessions,
/// after the start minus kLiveSessionAge: a live open row may have been written a moment before
/// the stretch), ordered by start, and asks only for the columns the report reads: a year is
/// hundreds of thousands of rows, and every column costs on each of them. Sessions that start up
/// to kSplitTolerance after the stretch are read too: the row that continues a session split at
/// the stretch's last midnight tells that the session goes on past the stretch.
QList<RecordQuery> reportQueries(const QUuid &user, const Span &stretch);

/// Hands every row `query` matches to `take`, in its ascending order (ties by "id"), read
/// `kPageRows` at a time: each read starts at the last start already read and skips, by offset, the
/// rows read since that start was first seen, and reading stops at the first empty answer. So a
/// backend that caps its answers below the asked limit is read to the end as well, however many rows
/// share one start, and a row whose start is not a timestamp is handed on (to be counted as
/// unreadable) without ending the read. A query in no ascending order is read in one go.
QCoro::Task<void> readAllRows(
    backend::BackendClient &backend, backend::SelectQuery query, std::function<void(const QJsonObject &)> take);

/// The record of one computer_sessions row; nothing when the row cannot be read.
std::optional<SessionRecord> sessionRecordFrom(const QJsonObject &row);
/// The record of one timeline_events row of the category of `kind`; nothing when the row cannot be
/// read.
std::optional<EventRecord> eventRecordFrom(const QJsonObject &row, EventKind kind);

struct FetchedRows
{
    ReportRows rows;
    int unreadableRows = 0; ///< rows skipped because a column could not be read
};

/// Runs `reportQueries` on `backend` one after the other. Backend failures are thrown unchanged.
QCoro::Task<FetchedRows> fetchReportRows(backend::BackendClient &backend, QUuid user, Span stretch);

} // namespace lumack::report
