#include "FakePostgrest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

namespace lumack::test {

namespace {

using Items = QList<std::pair<QString, QString>>;

const QSet<QString> kReservedParameters { QStringLiteral("select"), QStringLiteral("order"), QStringLiteral("limit"),
    QStringLiteral("offset"), QStringLiteral("on_conflict"), QStringLiteral("columns") };

[[noreturn]] void fail(int status, const char *code, const QString &message, QJsonValue details = QJsonValue::Null,
    QJsonValue hint = QJsonValue::Null)
{
    throw PostgrestError { status, QString::fromLatin1(code), message, std::move(details), std::move(hint) };
}

/// Decoded query items; `+` is a space, as in form encoding.
Items queryItems(QByteArray raw)
{
    raw.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(raw)).queryItems(QUrl::FullyDecoded);
}

QString firstValue(const Items &items, const QString &key)
{
    for (const auto &[name, value] : items) {
        if (name == key)
            return value;
    }
    return {};
}

QSet<QString> preferences(const HttpRequest &request)
{
    QSet<QString> result;
    for (const QByteArray &header : request.headerValues("prefer")) {
        for (const QByteArray &part : header.split(','))
            result.insert(QString::fromLatin1(part.trimmed()));
    }
    return result;
}

const ColumnSchema &filterColumn(const FakeTable &table, const QString &name)
{
    const ColumnSchema *column = table.schema().column(name);
    if (!column)
        fail(400, "42703", QStringLiteral("column %1.%2 does not exist").arg(table.schema().name, name));
    return *column;
}

const ColumnSchema &bodyColumn(const FakeTable &table, const QString &name)
{
    const ColumnSchema *column = table.schema().column(name);
    if (!column)
        fail(400, "PGRST204",
            QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                .arg(name, table.schema().name));
    return *column;
}

CellFilter parseFilter(const FakeTable &table, const QString &key, const QString &text)
{
    const ColumnSchema &column = filterColumn(table, key);
    const qsizetype dot = text.indexOf(u'.');
    const QString op = dot < 0 ? QString() : text.left(dot);
    const QString operand = dot < 0 ? QString() : text.mid(dot + 1);
    const auto unparsable = [&] {
        fail(400, "PGRST100", QStringLiteral("\"failed to parse filter (%1)\" (line 1, column 1)").arg(text),
            QStringLiteral("unexpected \"%1\" expecting an operator").arg(op));
    };
    static const QHash<QString, CellFilter::Op> kComparisons { { QStringLiteral("eq"), CellFilter::Op::Eq },
        { QStringLiteral("neq"), CellFilter::Op::Neq }, { QStringLiteral("lt"), CellFilter::Op::Lt },
        { QStringLiteral("lte"), CellFilter::Op::Lte }, { QStringLiteral("gt"), CellFilter::Op::Gt },
        { QStringLiteral("gte"), CellFilter::Op::Gte } };
    if (kComparisons.contains(op))
        return CellFilter { &column, kComparisons.value(op), { table.toStored(column, operand) } };
    if (op == u"is") {
        const QString value = operand.toLower();
        if (value == u"null")
            return CellFilter { &column, CellFilter::Op::IsNull, {} };
        if (value != u"true" && value != u"false")
            unparsable();
        if (column.type != ColumnType::Boolean)
            fail(400, "42804", QStringLiteral("argument of IS %1 must be type boolean").arg(value.toUpper()));
        return CellFilter { &column, value == u"true" ? CellFilter::Op::IsTrue : CellFilter::Op::IsFalse, {} };
    }
    if (op == u"in") {
        if (!operand.startsWith(u'(') || !operand.endsWith(u')'))
            unparsable();
        CellFilter filter { &column, CellFilter::Op::In, {} };
        for (QString item : operand.mid(1, operand.size() - 2).split(u',')) {
            item = item.trimmed();
            if (item.size() >= 2 && item.startsWith(u'"') && item.endsWith(u'"'))
                item = item.mid(1, item.size() - 2);
            filter.operands.append(table.toStored(column, item));
        }
        return filter;
    }
    unparsable();
    return {};
}

QList<CellFilter> parseFilters(const FakeTable &table, const Items &items)
{
    QList<CellFilter> filters;
    for (const auto &[key, value] : items) {
        if (!kReservedParameters.contains(key))
            filters.append(parseFilter(table, key, value));
    }
    return filters;
}

QList<CellOrder> parseOrder(const FakeTable &table, const QString &text)
{
    QList<CellOrder> order;
    if (text.isEmpty())
        return order;
    for (const QString &term : text.split(u',')) {
        const QStringList parts = term.split(u'.');
        CellOrder cell { &filterColumn(table, parts.first()), true, false };
        bool nullsGiven = false;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            if (parts[i] == u"asc" && i == 1) {
                cell.ascending = true;
            } else if (parts[i] == u"desc" && i == 1) {
                cell.ascending = false;
            } else if ((parts[i] == u"nullsfirst" || parts[i] == u"nullslast") && !nullsGiven) {
                cell.nullsFirst = parts[i] == u"nullsfirst";
                nullsGiven = true;
            } else {
                fail(400, "PGRST100", QStringLiteral("\"failed to parse order (%1)\" (line 1, column 1)").arg(text),
                    QStringLiteral("unexpected \"%1\"").arg(parts[i]));
            }
        }
        if (!nullsGiven)
            cell.nullsFirst = !cell.ascending; // the database's default: nulls sort as the largest value
        order.append(cell);
    }
    return order;
}

/// The selected columns; empty means all.
QStringList parseSelect(const FakeTable &table, const QString &text)
{
    if (text.isEmpty() || text == u"*")
        return {};
    QStringList columns;
    for (const QString &name : text.split(u',')) {
        const bool plain
            = std::all_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber() || c == u'_'; });
        if (name.isEmpty() || !plain)
            fail(400, "PGRST100",
                QStringLiteral("\"failed to parse select parameter (%1)\" (line 1, column 1)").arg(text));
        columns.append(filterColumn(table, name).name);
    }
    return columns;
}

QByteArray rowsJson(const std::vector<QJsonObject> &rows, const QStringList &columns)
{
    QJsonArray array;
    for (const QJsonObject &row : rows) {
        if (columns.isEmpty()) {
            array.append(row);
            continue;
        }
        QJsonObject projected;
        for (const QString &column : columns)
            projected.insert(column, row.value(column));
        array.append(projected);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

/// The written columns of an insert: the `columns` parameter, else the keys of the rows (which
/// must then all have the same keys).
QStringList writtenColumns(const FakeTable &table, const Items &items, const std::vector<QJsonObject> &rows)
{
    QStringList columns;
    const QString listed = firstValue(items, QStringLiteral("columns"));
    if (!listed.isEmpty()) {
        for (QString name : listed.split(u',')) {
            name = name.trimmed();
            if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
                name = name.mid(1, name.size() - 2);
            columns.append(bodyColumn(table, name).name);
        }
        return columns;
    }
    if (rows.empty())
        return columns;
    columns = rows.front().keys();
    for (const QJsonObject &row : rows) {
        if (row.keys() != columns)
            fail(400, "PGRST102", QStringLiteral("All object keys must match"));
    }
    for (const QString &name : columns)
        bodyColumn(table, name);
    return columns;
}

std::vector<QJsonObject> bodyRows(const QByteArray &body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        fail(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (document.isObject())
        return { document.object() };
    std::vector<QJsonObject> rows;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            fail(400, "PGRST102", QStringLiteral("Empty or invalid json"));
        rows.push_back(value.toObject());
    }
    return rows;
}

HttpResponse writeResponse(bool representation, int statusWithout, int statusWith, const std::vector<QJsonObject> &rows,
    const QStringList &columns)
{
    if (!representation) {
        HttpResponse response { statusWithout, { { "Content-Range", "*/*" } }, {} };
        return response;
    }
    HttpResponse response = jsonResponse(statusWith, rowsJson(rows, columns));
    response.headers.emplaceBack("Content-Range", "*/*");
    return response;
}

} // namespace

HttpResponse jsonResponse(int status, const QByteArray &body)
{
    return HttpResponse { status, { { "Content-Type", "application/json; charset=utf-8" } }, body };
}

FakePostgrest::FakePostgrest(FakeTable::Clock clock)
{
    for (const TableSchema &schema : supabaseTables())
        m_tables.emplace(schema.name, FakeTable(schema, clock));
}

FakeTable *FakePostgrest::table(const QString &name)
{
    const auto it = m_tables.find(name);
    return it == m_tables.end() ? nullptr : &it->second;
}

const FakeTable *FakePostgrest::table(const QString &name) const
{
    const auto it = m_tables.find(name);
    return it == m_tables.end() ? nullptr : &it->second;
}

HttpResponse FakePostgrest::handle(const HttpRequest &request, const QString &tableName, const Caller &caller)
{
    try {
        FakeTable *target = table(tableName);
        if (!target)
            fail(404, "PGRST205",
                QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(tableName));
        const bool reads = request.method == "GET" || request.method == "HEAD";
        const QByteArray profile = request.header(reads ? "accept-profile" : "content-profile");
        if (!profile.isEmpty() && profile != "public")
            fail(406, "PGRST106", QStringLiteral("The schema must be one of the following: public"));
        return run(request, *target, caller);
    } catch (const PostgrestError &error) {
        return jsonResponse(error.status, error.body());
    }
}

HttpResponse FakePostgrest::run(const HttpRequest &request, FakeTable &table, const Caller &caller)
{
    const Items items = queryItems(request.rawQuery);
    const QSet<QString> prefer = preferences(request);
    const bool representation = prefer.contains(QStringLiteral("return=representation"));
    const QStringList selected = parseSelect(table, firstValue(items, QStringLiteral("select")));
    const QString &tableName = table.schema().name;

    const FakeTable::Visible visible
        = [&](const QJsonObject &row) { return caller && row.value(QStringLiteral("user_id")).toString() == *caller; };
    const FakeTable::Admit admit = [&](const QJsonObject &row) {
        if (row.value(QStringLiteral("user_id")).toString() != *caller)
            fail(403, "42501",
                QStringLiteral("new row violates row-level security policy for table \"%1\"").arg(tableName));
    };
    const bool reads = request.method == "GET" || request.method == "HEAD";
    if (!reads && !caller)
        fail(401, "42501", QStringLiteral("permission denied for table %1").arg(tableName));

    if (reads) {
        std::vector<QJsonObject> rows = table.select(
            parseFilters(table, items), parseOrder(table, firstValue(items, QStringLiteral("order"))), visible);
        const qsizetype offset = firstValue(items, QStringLiteral("offset")).toLongLong();
        const QString limitText = firstValue(items, QStringLiteral("limit"));
        qsizetype limit = limitText.isEmpty() ? static_cast<qsizetype>(rows.size()) : limitText.toLongLong();
        if (m_maxRows)
            limit = std::min(limit, *m_maxRows);
        const auto begin = rows.begin() + std::min<qsizetype>(std::max<qsizetype>(offset, 0), rows.size());
        const auto end = begin + std::min<qsizetype>(std::max<qsizetype>(limit, 0), rows.end() - begin);
        rows = std::vector<QJsonObject>(begin, end);
        HttpResponse response = jsonResponse(200, rowsJson(rows, selected));
        const QByteArray range = rows.empty()
            ? QByteArray("*/*")
            : QByteArray::number(offset) + '-' + QByteArray::number(offset + qsizetype(rows.size()) - 1) + "/*";
        response.headers.emplaceBack("Content-Range", range);
        return response;
    }

    if (request.method == "POST") {
        const std::vector<QJsonObject> rows = bodyRows(request.body);
        FakeTable::UpsertOptions options;
        options.columns = writtenColumns(table, items, rows);
        options.missingAsDefault = prefer.contains(QStringLiteral("missing=default"));
        if (prefer.contains(QStringLiteral("resolution=merge-duplicates")))
            options.resolution = FakeTable::Resolution::MergeDuplicates;
        else if (prefer.contains(QStringLiteral("resolution=ignore-duplicates")))
            options.resolution = FakeTable::Resolution::IgnoreDuplicates;
        const QString onConflict = firstValue(items, QStringLiteral("on_conflict"));
        options.conflictKey = onConflict.isEmpty() ? QStringList { QStringLiteral("id") } : onConflict.split(u',');
        for (const QString &column : options.conflictKey)
            filterColumn(table, column);
        if (options.resolution != FakeTable::Resolution::None && !table.isUniqueKey(options.conflictKey))
            fail(400, "42P10",
                QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT target"));
        const FakeTable::UpsertResult result = table.upsert(rows, options, visible, admit);
        const bool allMerged
            = options.resolution == FakeTable::Resolution::MergeDuplicates && !rows.empty() && !result.insertedAny;
        const int status = allMerged ? 200 : 201;
        return writeResponse(representation, status, status, result.rows, selected);
    }

    const QList<CellFilter> filters = parseFilters(table, items);
    if (request.method == "PATCH") {
        if (filters.isEmpty())
            fail(400, "21000", QStringLiteral("UPDATE requires a WHERE clause"));
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            fail(400, "PGRST102", QStringLiteral("Empty or invalid json"));
        const QJsonObject values = document.object();
        for (const QString &name : values.keys())
            bodyColumn(table, name);
        const std::vector<QJsonObject> rows
            = values.isEmpty() ? std::vector<QJsonObject> {} : table.update(filters, values, visible, admit);
        return writeResponse(representation, 204, 200, rows, selected);
    }
    if (request.method == "DELETE") {
        if (filters.isEmpty())
            fail(400, "21000", QStringLiteral("DELETE requires a WHERE clause"));
        return writeResponse(representation, 204, 200, table.remove(filters, visible), selected);
    }
    fail(405, "PGRST117", QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.method)));
}

} // namespace lumack::test
