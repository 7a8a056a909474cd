#include "backend/local/LocalStatements.h"

#include "backend/BackendError.h"
#include "backend/local/LocalValueCodec.h"

#include <QStringList>

namespace lumack::backend::local {

namespace {

QString quoted(const char *name)
{
    return u'"' + QLatin1StringView(name) + u'"';
}

const char *sqlType(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
    case ColumnType::Boolean:
        return "INTEGER";
    case ColumnType::Real:
        return "REAL";
    default:
        return "TEXT";
    }
}

/// A column as a read returns it: texts as their UTF-8 bytes, which the driver hands over as they
/// are instead of converting each to UTF-16 (reads of a year convert millions of cells).
QString resultColumn(const ColumnSpec &column)
{
    switch (column.type) {
    case ColumnType::Uuid:
    case ColumnType::Text:
    case ColumnType::Timestamp:
        return QStringLiteral("CAST(%1 AS BLOB)").arg(quoted(column.name));
    default:
        return quoted(column.name);
    }
}

QString allColumns(const TableSpec &table)
{
    QStringList names;
    for (const ColumnSpec &column : table.columns)
        names << resultColumn(column);
    return names.join(u',');
}

[[noreturn]] void throwInvalid(const QString &description, const char *code)
{
    throw BackendError(BackendError::Kind::Invalid, description, 0, QString::fromLatin1(code));
}

QString comparison(RowFilter::Op op)
{
    switch (op) {
    case RowFilter::Op::Eq:
        return QStringLiteral(" = ?");
    case RowFilter::Op::Neq:
        return QStringLiteral(" <> ?");
    case RowFilter::Op::Lt:
        return QStringLiteral(" < ?");
    case RowFilter::Op::Lte:
        return QStringLiteral(" <= ?");
    case RowFilter::Op::Gt:
        return QStringLiteral(" > ?");
    case RowFilter::Op::Gte:
        return QStringLiteral(" >= ?");
    case RowFilter::Op::Is:
        break;
    }
    return {};
}

/// "is" compares with NULL or, on boolean columns, with a truth value; nothing else.
QString isTest(const TableSpec &table, const ColumnSpec &column, const QString &value)
{
    if (value.compare(u"null", Qt::CaseInsensitive) == 0)
        return QStringLiteral(" IS NULL");
    if (column.type == ColumnType::Boolean && value.compare(u"true", Qt::CaseInsensitive) == 0)
        return QStringLiteral(" IS 1");
    if (column.type == ColumnType::Boolean && value.compare(u"false", Qt::CaseInsensitive) == 0)
        return QStringLiteral(" IS 0");
    throwInvalid(QStringLiteral("Invalid \"is\" filter on column \"%1\" of \"%2\": \"%3\"")
                     .arg(column.columnName(), table.tableName(), value),
        "22P02");
}

void appendWhere(Statement &statement, const TableSpec &table, const QList<RowFilter> &filters)
{
    QStringList terms;
    for (const RowFilter &filter : filters) {
        const ColumnSpec &column = requireColumn(table, filter.column);
        if (filter.op == RowFilter::Op::Is) {
            terms << quoted(column.name) + isTest(table, column, filter.value);
            continue;
        }
        terms << quoted(column.name) + comparison(filter.op);
        statement.bindings << storedFromFilterText(table, column, filter.value);
    }
    if (!terms.isEmpty())
        statement.sql += QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
}

} // namespace

const TableSpec &requireTable(QStringView name)
{
    if (const TableSpec *table = findLocalTable(name))
        return *table;
    throwInvalid(QStringLiteral("Unknown table \"%1\"").arg(name), "PGRST205");
}

const ColumnSpec &requireColumn(const TableSpec &table, QStringView name)
{
    const int index = table.columnIndex(name);
    if (index < 0)
        throwInvalid(QStringLiteral("Unknown column \"%1\" of table \"%2\"").arg(name, table.tableName()), "42703");
    return table.columns[static_cast<std::size_t>(index)];
}

QString createTableSql(const TableSpec &table)
{
    QStringList definitions;
    for (const ColumnSpec &column : table.columns) {
        QString definition = quoted(column.name) + u' ' + QLatin1StringView(sqlType(column.type));
        if (column.role == ColumnRole::RowId)
            definition += QStringLiteral(" PRIMARY KEY");
        if (column.notNull)
            definition += QStringLiteral(" NOT NULL");
        if (column.defaultSql)
            definition += QStringLiteral(" DEFAULT ") + QLatin1StringView(column.defaultSql);
        // json_type() fails on malformed text instead of answering, so validity is asked first;
        // a null passes, as it passes every check.
        const QString check = checkSql(
            column, u"CASE WHEN %1 IS NULL THEN 1 WHEN json_valid(%1) THEN json_type(%1) = 'object' ELSE 0 END");
        if (!check.isEmpty())
            definition += QStringLiteral(" CHECK (%1)").arg(check);
        definitions << definition;
    }
    QStringList key;
    for (const char *name : table.uniqueKey)
        key << quoted(name);
    definitions << QStringLiteral("UNIQUE (%1)").arg(key.join(u','));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2) STRICT").arg(quoted(table.name), definitions.join(u','));
}

QStringList createIndexSql(const TableSpec &table)
{
    QStringList statements;
    for (const IndexSpec &index : table.indexes) {
        QStringList columns;
        for (const char *column : index.columns)
            columns << quoted(column);
        statements << QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                          .arg(quoted(index.name), quoted(table.name), columns.join(u','));
    }
    return statements;
}

QList<const ColumnSpec *> selectedColumns(const TableSpec &table, const QStringList &names)
{
    QList<const ColumnSpec *> columns;
    if (names.isEmpty()) {
        for (const ColumnSpec &column : table.columns)
            columns << &column;
    }
    for (const QString &name : names)
        columns << &requireColumn(table, name);
    return columns;
}

namespace {

QString orderTerm(const TableSpec &table, const RowOrder &order)
{
    const ColumnSpec &column = requireColumn(table, order.column);
    // The hosted backend's default puts rows without a value last when ascending and first
    // when descending; SQLite's default is the opposite, so the placement is always spelled out.
    const bool nullsFirst
        = order.nulls == RowOrder::Nulls::Default ? !order.ascending : order.nulls == RowOrder::Nulls::First;
    return QStringLiteral("%1 %2 NULLS %3")
        .arg(quoted(column.name), order.ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"),
            nullsFirst ? QStringLiteral("FIRST") : QStringLiteral("LAST"));
}

} // namespace

Statement selectRows(const TableSpec &table, const QList<const ColumnSpec *> &columns, const SelectQuery &request)
{
    QStringList names;
    for (const ColumnSpec *column : columns)
        names << resultColumn(*column);
    Statement statement { QStringLiteral("SELECT %1 FROM %2").arg(names.join(u','), quoted(table.name)), {} };
    appendWhere(statement, table, request.filters);
    QStringList order;
    for (const std::optional<RowOrder> &term : { request.order, request.thenOrder }) {
        if (term)
            order << orderTerm(table, *term);
    }
    if (!order.isEmpty())
        statement.sql += QStringLiteral(" ORDER BY ") + order.join(u',');
    const auto refuseCount = [&](qsizetype count, const char *what) {
        if (count < 0)
            throwInvalid(QStringLiteral("A select of \"%1\" cannot %2 %3 rows")
                             .arg(table.tableName(), QLatin1StringView(what))
                             .arg(count),
                "22023");
    };
    if (request.limit)
        refuseCount(*request.limit, "ask for");
    refuseCount(request.offset, "skip");
    if (request.limit || request.offset > 0) {
        // SQLite takes an offset only after a limit; -1 is no limit.
        statement.sql += QStringLiteral(" LIMIT ? OFFSET ?");
        statement.bindings << QVariant::fromValue(qint64(request.limit.value_or(-1)))
                           << QVariant::fromValue(qint64(request.offset));
    }
    return statement;
}

Statement selectSpans(const TableSpec &table, const SpanQuery &request)
{
    // A column the read names: a timestamp for the span's ends, else a text (UUIDs are texts too).
    const auto require = [&](const QString &name, bool timestamp) {
        const ColumnSpec &column = requireColumn(table, name);
        const bool fits = timestamp ? column.type == ColumnType::Timestamp
                                    : column.type == ColumnType::Text || column.type == ColumnType::Uuid;
        if (!fits) {
            throwInvalid(QStringLiteral("Column \"%1\" of \"%2\" is no %3")
                             .arg(column.columnName(), table.tableName(),
                                 timestamp ? QStringLiteral("timestamp") : QStringLiteral("text")),
                "42804");
        }
        return quoted(column.name);
    };
    const QString start = require(request.startColumn, true);
    const QString end = require(request.endColumn, true);
    QStringList names { start, end };
    for (const QString &text : request.textColumns)
        names << require(text, false);
    Statement statement { QStringLiteral("SELECT %1 FROM %2").arg(names.join(u','), quoted(table.name)), {} };
    appendWhere(statement, table, request.filters);
    statement.sql += (request.filters.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "))
        + QStringLiteral("%1 IS NOT NULL AND %2 IS NOT NULL ORDER BY %1, \"id\"").arg(start, end);
    return statement;
}

Statement findRowId(const TableSpec &table, const QList<ColumnValue> &key)
{
    Statement statement { QStringLiteral("SELECT \"id\" FROM %1").arg(quoted(table.name)), {} };
    QStringList terms;
    for (const ColumnValue &part : key) {
        terms << quoted(part.column->name) + QStringLiteral(" = ?");
        statement.bindings << part.stored;
    }
    statement.sql += QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return statement;
}

Statement insertRow(const TableSpec &table, const QList<ColumnValue> &values)
{
    Statement statement;
    QStringList names;
    QStringList placeholders;
    for (const ColumnValue &value : values) {
        names << quoted(value.column->name);
        placeholders << QStringLiteral("?");
        statement.bindings << value.stored;
    }
    statement.sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                        .arg(quoted(table.name), names.join(u','), placeholders.join(u','), allColumns(table));
    return statement;
}

Statement updateRows(const TableSpec &table, const QList<ColumnValue> &values, const QList<RowFilter> &filters)
{
    Statement statement;
    QStringList assignments;
    for (const ColumnValue &value : values) {
        assignments << quoted(value.column->name) + QStringLiteral(" = ?");
        statement.bindings << value.stored;
    }
    statement.sql = QStringLiteral("UPDATE %1 SET %2").arg(quoted(table.name), assignments.join(u','));
    appendWhere(statement, table, filters);
    statement.sql += QStringLiteral(" RETURNING ") + allColumns(table);
    return statement;
}

} // namespace lumack::backend::local
