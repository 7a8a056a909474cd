#include "cli/ExportCommand.h"

#include "backend/BackendTimestamps.h"
#include "backend/local/LocalTableSchema.h"
#include "cli/OutputFile.h"
#include "cli/ReadingBackend.h"
#include "cli/ReadingOptions.h"
#include "report/DayReport.h"
#include "report/ReportQuery.h"
#include "signals/ClientIds.h"
#include "signals/WireIdentifiers.h"

#include <QCommandLineParser>
#include <QSettings>

#include <algorithm>
#include <array>
#include <functional>

namespace lumack::cli {

using backend::RowFilter;
using backend::SelectQuery;

namespace {

constexpr QStringView kCommand = u"export";

/// Bytes gathered before they are written: few writes, and bounded memory.
constexpr qsizetype kWriteChunk = 256 * 1024;

/// Every column of `table`, in the table's order: the one description both stores keep.
ExportTable exportTable(QStringView table)
{
    const backend::local::TableSpec *described = backend::local::findLocalTable(table);
    Q_ASSERT(described);
    ExportTable exported { described->tableName(), {} };
    for (const backend::local::ColumnSpec &column : described->columns)
        exported.columns << column.columnName();
    return exported;
}

/// One run of reads: the rows of one table (and category) starting in the range.
struct ExportStream
{
    qsizetype table; ///< into the tables of `writeExport`
    QString startColumn;
    QString category; ///< empty: every row of the table
};

/// What `stream` reads: `user`'s rows starting in `range` when given, with every column.
SelectQuery streamQuery(
    const ExportTable &table, const ExportStream &stream, const QUuid &user, const std::optional<report::Span> &range)
{
    SelectQuery query { table.name, { { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(user) } },
        std::nullopt, table.columns, report::kPageRows };
    if (!stream.category.isEmpty())
        query.filters << RowFilter { QStringLiteral("category"), RowFilter::Op::Eq, stream.category };
    if (range) {
        query.filters << RowFilter {
            stream.startColumn, RowFilter::Op::Gte, backend::isoFractionalTimestamp(range->start)
        } << RowFilter { stream.startColumn, RowFilter::Op::Lt, backend::isoFractionalTimestamp(range->end) };
    }
    return query;
}

[[noreturn]] void throwOutOfOrder(const SelectQuery &query)
{
    throw backend::BackendError(backend::BackendError::Kind::MalformedAnswer,
        QStringLiteral("the rows of %1 came out of the asked order").arg(query.table));
}

/// Hands every row `query` matches to `take` by ascending `startColumn`, rows of one start by
/// ascending "id", until `take` answers false. Every read has a fixed number of filters: a page
/// is read from the start after the previous page's last start; the rows at a page's last start,
/// which the page may have cut, are read apart by their unique "id". So a store reads each page by
/// its start index, and a backend capping its answers below the asked limit is read to the end,
/// each run of reads stopping at its first empty answer. Backend failures are thrown unchanged; an
/// answer that does not move past the previous one is thrown as a malformed answer.
QCoro::Task<void> readByStart(backend::BackendClient &backend, const SelectQuery &query, const QString &startColumn,
    const std::function<bool(const QJsonObject &)> &take)
{
    const QString idColumn = QStringLiteral("id");
    std::optional<QString> after; // the last start whose rows were all handed over
    std::optional<signals::Instant> afterAt;
    for (;;) {
        SelectQuery page = query;
        page.order = backend::RowOrder { startColumn, true };
        if (after) {
            // The range's lower bound gives way to the cursor, which lies past it: a store seeks
            // its index by one lower bound only, and with the range's it would scan every row
            // before the cursor again on each read.
            page.filters.removeIf([&](const RowFilter &filter) {
                return filter.column == startColumn && filter.op == RowFilter::Op::Gte;
            });
            page.filters << RowFilter { startColumn, RowFilter::Op::Gt, *after };
        }
        const QJsonArray answer = co_await backend.select(std::move(page));
        if (answer.isEmpty())
            co_return;
        const QString last = answer.last().toObject().value(startColumn).toString();
        const std::optional<signals::Instant> lastAt = backend::parseBackendTimestamp(last);
        if (!lastAt || (afterAt && *lastAt <= *afterAt))
            throwOutOfOrder(query);
        // The rows before the last start, each start's rows whole: handed over by start and id.
        QList<std::pair<QString, QJsonObject>> complete;
        for (const QJsonValue &value : answer) {
            QJsonObject row = value.toObject();
            QString start = row.value(startColumn).toString();
            if (start == last)
                break;
            complete.emplaceBack(std::move(start), std::move(row));
        }
        for (qsizetype run = 0; run < complete.size();) {
            qsizetype end = run + 1;
            while (end < complete.size() && complete[end].first == complete[run].first)
                ++end;
            if (end - run > 1) {
                std::sort(complete.begin() + run, complete.begin() + end, [&](const auto &a, const auto &b) {
                    return a.second.value(idColumn).toString() < b.second.value(idColumn).toString();
                });
            }
            for (; run < end; ++run) {
                if (!take(complete[run].second))
                    co_return;
            }
        }
        QString afterId;
        for (;;) {
            SelectQuery tied = query;
            tied.order = backend::RowOrder { idColumn, true };
            // The start alone, which lies in the range: beside the range's bounds a store would
            // seek by those and read the whole range.
            tied.filters.removeIf([&](const RowFilter &filter) { return filter.column == startColumn; });
            tied.filters << RowFilter { startColumn, RowFilter::Op::Eq, last };
            if (!afterId.isEmpty())
                tied.filters << RowFilter { idColumn, RowFilter::Op::Gt, afterId };
            const QJsonArray rows = co_await backend.select(std::move(tied));
            if (rows.isEmpty())
                break;
            for (const QJsonValue &value : rows) {
                if (!take(value.toObject()))
                    co_return;
            }
            const QString lastId = rows.last().toObject().value(idColumn).toString();
            if (lastId.isEmpty() || lastId <= afterId)
                throwOutOfOrder(query);
            afterId = lastId;
        }
        after = last;
        afterAt = lastAt;
    }
}

} // namespace

std::variant<ExportRequest, int> parseExportArguments(
    const QStringList &arguments, QIODevice &output, QIODevice &errors)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes every recorded usage session and every focus, presence and meeting event, with all\n"
                       "the columns of their tables, for use elsewhere: the rows that start in the given days\n"
                       "(local days of the system time zone), or every row when no day is given.\n"
                       "A range covers at most %1 days; the last day is %2.\n"
                       "jsonl: one JSON object per line, its \"table\" first. csv: a header line \"table,<columns>\",\n"
                       "then one line per row (RFC 4180; a null is an empty field, an empty text \"\").")
            .arg(DayRange::kMaxDays)
            .arg(DayRange::kLastDay.toString(Qt::ISODate)));
    const ReadingOptions<ExportFormat> options(
        kCommand, { { u"jsonl"_qs, ExportFormat::Jsonl }, { u"csv"_qs, ExportFormat::Csv } }, u"an export"_qs);
    const auto read = options.parse(parser, arguments, output, errors);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const auto &given = std::get<ReadingArguments<ExportFormat>>(read);
    return ExportRequest { given.days, given.format, given.outputFile };
}

QCoro::Task<int> writeExport(ExportRequest request, ExportSources sources, QIODevice &output, QIODevice &errors)
{
    const QString outputName = request.outputFile.isEmpty() ? QStringLiteral("standard output") : request.outputFile;
    const auto failed = [&](const QString &reason) {
        errors.write(QStringLiteral("lumack export: %1\n").arg(reason).toUtf8());
        return 1;
    };
    std::optional<report::Span> range;
    if (request.days) {
        const QList<report::DayWindow> first = report::dayWindows(request.days->from, request.days->from, sources.zone);
        const QList<report::DayWindow> last = report::dayWindows(request.days->to, request.days->to, sources.zone);
        if (first.isEmpty() || last.isEmpty()) {
            co_return failed(QStringLiteral("the days %1 to %2 have no start in the time zone %3")
                                 .arg(request.days->from.toString(Qt::ISODate), request.days->to.toString(Qt::ISODate),
                                     QString::fromUtf8(sources.zone.id())));
        }
        range = report::Span { first.first().span.start, last.last().span.end };
    }

    OutputFile out(request.outputFile, output);
    if (!out.open())
        co_return failed(QStringLiteral("cannot write %1: %2").arg(outputName, out.errorString()));

    const std::array tables { exportTable(u"computer_sessions"), exportTable(u"timeline_events") };
    const ExportStream streams[] = {
        { 0, QStringLiteral("started_at"), {} },
        { 1, QStringLiteral("timestamp"), signals::wire::kFocusCategory },
        { 1, QStringLiteral("timestamp"), signals::wire::kPresenceCategory },
        { 1, QStringLiteral("timestamp"), signals::wire::kMeetingCategory },
    };
    const ExportRowWriter writer(request.format, tables);
    QByteArray pending = writer.header();
    pending.reserve(kWriteChunk + kWriteChunk / 4);
    bool written = true;
    const auto flush = [&] {
        written = out.write(pending);
        pending.truncate(0);
        return written;
    };

    if (sources.backend) {
        try {
            const QUuid user = (co_await sources.backend->currentSession()).userId;
            for (const ExportStream &stream : streams) {
                co_await readByStart(*sources.backend, streamQuery(tables[stream.table], stream, user, range),
                    stream.startColumn, [&](const QJsonObject &row) {
                        writer.append(pending, stream.table, row);
                        return pending.size() < kWriteChunk || flush();
                    });
                if (!written)
                    break;
            }
        } catch (const backend::BackendError &error) {
            co_return failed(readFailureText(error, kCommand));
        }
    }
    if (!written || !flush() || !out.commit())
        co_return failed(QStringLiteral("cannot write %1: %2").arg(outputName, out.errorString()));
    co_return 0;
}

int runExport(const QStringList &arguments, const app::DataDirectory &data, QIODevice &output, QIODevice &errors)
{
    auto parsed = parseExportArguments(arguments, output, errors);
    if (const int *status = std::get_if<int>(&parsed))
        return *status;
    QSettings settings;
    const std::optional<app::Backend> backend = readingBackend(data, settings, kCommand, errors);
    if (!backend)
        return 1;
    return QCoro::waitFor(writeExport(std::get<ExportRequest>(std::move(parsed)),
        { backend->client.get(), QTimeZone::systemTimeZone() }, output, errors));
}

} // namespace lumack::cli
