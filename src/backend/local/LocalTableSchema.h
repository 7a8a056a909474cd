#pragma once

#include <QString>
#include <QStringView>

#include <span>

// The one fixed description of the embedded store's tables. Every table and column name that
// reaches SQL text comes from here; a name a request carries is only ever looked up in it.
namespace lumack::backend::local {

enum class ColumnType { Uuid, Text, Integer, Real, Boolean, Timestamp };

/// Who gives a column its value.
enum class ColumnRole {
    Client, ///< only requests write it
    RowId, ///< a fresh UUID on insert unless the request sends one
    InsertedAt, ///< the write time on insert unless the request sends one
    WrittenAt, ///< the write time on every write; a sent value is ignored
};

struct ColumnSpec
{
    const char *name;
    ColumnType type;
    ColumnRole role = ColumnRole::Client;
    bool notNull = false;
    const char *defaultSql = nullptr; ///< a fixed SQL literal used when an insert leaves the column out

    QString columnName() const { return QString::fromLatin1(name); }
};

/// A secondary index, for a read that would otherwise scan the whole table.
struct IndexSpec
{
    const char *name;
    std::span<const char *const> columns;
};

struct TableSpec
{
    const char *name;
    std::span<const ColumnSpec> columns;
    std::span<const char *const> uniqueKey; ///< besides the primary key "id"
    std::span<const IndexSpec> indexes = {};

    QString tableName() const { return QString::fromLatin1(name); }
    /// Index into `columns`, or -1 when the table has no such column.
    int columnIndex(QStringView column) const;
};

std::span<const TableSpec> localTables();
/// Nothing when `name` is not one of the four tables.
const TableSpec *findLocalTable(QStringView name);

} // namespace lumack::backend::local
