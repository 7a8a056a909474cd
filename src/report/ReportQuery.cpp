#include "report/ReportQuery.h"

#include "backend/BackendRowReader.h"
#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"
#include "signals/WireIdentifiers.h"

#include <QJsonDocument>

namespace lumack::report {

using backend::BackendRowReader;
using backend::RowFilter;
using backend::RowOrder;
using backend::SelectQuery;

namespace {

const QString kSessionsTable = QStringLiteral("computer_sessions");
const QString kEventsTable = QStringLiteral("timeline_events");

QString filterTime(Instant at)
{
    return backend::isoFractionalTimestamp(at);
}

SelectQuery recordsOf(const QString &table, QList<RowFilter> filters, const QString &startColumn,
    const QString &endColumn, const Span &stretch, Instant startUpTo, Instant endAfter, QStringList columns)
{
    filters << RowFilter { startColumn, RowFilter::Op::Gte, filterTime(stretch.start - kLookback) }
            << RowFilter { startColumn, RowFilter::Op::Lte, filterTime(startUpTo) }
            << RowFilter { endColumn, RowFilter::Op::Gt, filterTime(endAfter) };
    return { table, std::move(filters), RowOrder { startColumn, true }, std::move(columns), std::nullopt };
}

/// The application a focus segment's payload names; none when the payload is no JSON object.
void takeApp(EventRecord &record, const QString &payload)
{
    const QJsonObject app = QJsonDocument::fromJson(payload.toUtf8()).object();
    record.bundleId = app.value(u"bundleId").toString();
    record.appName = app.value(u"appName").toString();
}

} // namespace

QList<RecordQuery> reportQueries(const QUuid &user, const Span &stretch)
{
    const RowFilter byUser { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(user) };
    QList<RecordQuery> queries {
        { recordsOf(kSessionsTable, { byUser }, QStringLiteral("started_at"), QStringLiteral("ended_at"), stretch,
              stretch.end + kSplitTolerance, stretch.start - kLiveSessionAge,
              { u"device_id"_qs, u"started_at"_qs, u"ended_at"_qs, u"is_active"_qs, u"updated_at"_qs }),
            std::nullopt }
    };
    const std::pair<QLatin1StringView, EventKind> categories[] { { signals::wire::kFocusCategory, EventKind::Focus },
        { signals::wire::kPresenceCategory, EventKind::Presence },
        { signals::wire::kMeetingCategory, EventKind::Meeting } };
    for (const auto &[category, kind] : categories) {
        QStringList columns { u"timestamp"_qs, u"end_timestamp"_qs };
        if (kind == EventKind::Focus)
            columns << u"payload_json"_qs;
        SelectQuery select = recordsOf(kEventsTable,
            { byUser, { QStringLiteral("category"), RowFilter::Op::Eq, category } }, QStringLiteral("timestamp"),
            QStringLiteral("end_timestamp"), stretch, stretch.end, stretch.start, columns);
        backend::SpanQuery spans { kEventsTable, select.filters, columns[0], columns[1], columns.mid(2) };
        queries << RecordQuery { std::move(select), kind, std::move(spans) };
    }
    return queries;
}

QCoro::Task<void> readAllRows(
    backend::BackendClient &backend, SelectQuery query, std::function<void(const QJsonObject &)> take)
{
    if (!query.order || !query.order->ascending) {
        for (const QJsonValue &row : co_await backend.select(std::move(query)))
            take(row.toObject());
        co_return;
    }
    const QString startColumn = query.order->column;
    query.thenOrder = RowOrder { QStringLiteral("id"), true };
    query.limit = kPageRows;
    // The last start read (its first row opened the run of rows after it), and how many rows of
    // the ordered answer have been read since: those of that start and any whose start could not
    // be read.
    std::optional<Instant> cursor;
    qsizetype readSinceCursor = 0;
    for (;;) {
        SelectQuery page = query;
        page.offset = readSinceCursor;
        if (cursor) {
            // The cursor is at or past every lower bound of the start, and a store seeks its index
            // by one lower bound only: the cursor must be that bound, or each read would scan from
            // the first row again.
            page.filters.removeIf([&](const RowFilter &filter) {
                return filter.column == startColumn
                    && (filter.op == RowFilter::Op::Gte || filter.op == RowFilter::Op::Gt);
            });
            page.filters << RowFilter { startColumn, RowFilter::Op::Gte, backend::isoMicrosecondTimestamp(*cursor) };
        }
        const QJsonArray answer = co_await backend.select(std::move(page));
        if (answer.isEmpty())
            co_return;
        for (const QJsonValue &value : answer) {
            const QJsonObject row = value.toObject();
            const std::optional<Instant> start = backend::parseBackendTimestamp(row.value(startColumn).toString());
            if (start && (!cursor || *start > *cursor)) {
                cursor = start;
                readSinceCursor = 0;
            }
            ++readSinceCursor;
            take(row);
        }
    }
}

std::optional<SessionRecord> sessionRecordFrom(const QJsonObject &row)
{
    BackendRowReader reader(row);
    SessionRecord record;
    record.deviceId = reader.text(QLatin1StringView("device_id"));
    const auto start = reader.optionalTimestamp(QLatin1StringView("started_at"));
    const auto end = reader.optionalTimestamp(QLatin1StringView("ended_at"));
    record.open = reader.boolean(QLatin1StringView("is_active"));
    const auto written = reader.optionalTimestamp(QLatin1StringView("updated_at"));
    if (!reader.ok() || !start || !end)
        return std::nullopt;
    record.span = { *start, *end };
    record.lastWritten = written.value_or(*end);
    return record;
}

std::optional<EventRecord> eventRecordFrom(const QJsonObject &row, EventKind kind)
{
    BackendRowReader reader(row);
    const auto start = reader.optionalTimestamp(QLatin1StringView("timestamp"));
    const auto end = reader.optionalTimestamp(QLatin1StringView("end_timestamp"));
    const std::optional<QString> payload
        = kind == EventKind::Focus ? reader.optionalText(QLatin1StringView("payload_json")) : std::nullopt;
    if (!reader.ok() || !start || !end)
        return std::nullopt;
    EventRecord record { kind, { *start, *end }, {}, {} };
    if (payload)
        takeApp(record, *payload);
    return record;
}

QCoro::Task<FetchedRows> fetchReportRows(backend::BackendClient &backend, QUuid user, Span stretch)
{
    FetchedRows fetched;
    const QList<RecordQuery> queries = reportQueries(user, stretch);
    for (const RecordQuery &query : queries) {
        if (query.events) {
            const EventKind kind = *query.events;
            const std::optional<int> unreadable
                = co_await backend.selectSpans(query.spans, [&](const backend::RowSpan &span) {
                      EventRecord record { kind, { span.start, span.end }, {}, {} };
                      if (kind == EventKind::Focus)
                          takeApp(record, span.texts.value(0));
                      fetched.rows.events.append(std::move(record));
                  });
            if (unreadable) {
                fetched.unreadableRows += *unreadable;
                continue;
            }
        }
        co_await readAllRows(backend, query.select, [&](const QJsonObject &row) {
            if (!query.events) {
                if (auto record = sessionRecordFrom(row))
                    fetched.rows.sessions.append(std::move(*record));
                else
                    ++fetched.unreadableRows;
            } else if (auto record = eventRecordFrom(row, *query.events)) {
                fetched.rows.events.append(std::move(*record));
            } else {
                ++fetched.unreadableRows;
            }
        });
    }
    co_return fetched;
}

} // namespace lumack::report
