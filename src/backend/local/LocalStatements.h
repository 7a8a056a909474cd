#pragma once

#include "backend/BackendClient.h"
#include "backend/local/LocalTableSchema.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// SQL text for the embedded store. Identifiers come only from the fixed table list; every value,
// filter operands included, is a bound parameter. Names a request carries are resolved here and
// refused with `BackendError` (Invalid) when the table list does not know them.
namespace lumack::backend::local {

struct Statement
{
    QString sql;
    QVariantList bindings; ///< positional, in the order of the "?" placeholders
};

struct ColumnValue
{
    const ColumnSpec *column = nullptr;
    QVariant stored; ///< a null QVariant writes SQL NULL
};

/// The table named `name`; throws Invalid (code "PGRST205") when there is none.
const TableSpec &requireTable(QStringView name);
/// The column `name` of `table`; throws Invalid (code "42703") when there is none.
const ColumnSpec &requireColumn(const TableSpec &table, QStringView name);

QString createTableSql(const TableSpec &table);
/// One "CREATE INDEX IF NOT EXISTS" statement per secondary index of `table`.
QStringList createIndexSql(const TableSpec &table);

/// The columns `names` of `table` in that order, or every column in table order when `names` is
/// empty. Throws Invalid (code "42703") for a name the table lacks.
QList<const ColumnSpec *> selectedColumns(const TableSpec &table, const QStringList &names);

/// The rows of `table` matching the request's filters in its order (then its `thenOrder`), past its
/// `offset` and at most `limit` of them (Invalid when either is negative), with `columns` in that order. INSERT and
/// UPDATE statements return every column in table order, as `selectedColumns(table, {})` lists them. Every
/// statement returns the values of text, UUID and timestamp columns as blobs of their UTF-8 text.
Statement selectRows(const TableSpec &table, const QList<const ColumnSpec *> &columns, const SelectQuery &request);
/// The start, end and text columns of the rows of `table` that match the request's filters and hold
/// both a start and an end, by ascending start, rows of one start by ascending id. Throws Invalid for an unknown
/// column, or a start or end column that is no timestamp.
Statement selectSpans(const TableSpec &table, const SpanQuery &request);
/// The id of the row whose `key` columns equal the given values.
Statement findRowId(const TableSpec &table, const QList<ColumnValue> &key);
/// Inserts one row and returns it whole.
Statement insertRow(const TableSpec &table, const QList<ColumnValue> &values);
/// Writes `values` into the rows matching `filters` and returns them whole.
Statement updateRows(const TableSpec &table, const QList<ColumnValue> &values, const QList<RowFilter> &filters);

} // namespace lumack::backend::local
