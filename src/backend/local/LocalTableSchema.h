#pragma once

#include <QString>
#include <QStringView>

#include <span>

// The one fixed description of the four tables, shared by the embedded store and the hosted
// project: the store creates its SQLite tables from it, the hosted project's migration is generated
// from it, and the tests' stand-in for the hosted project enforces it. Every table and column name
// that reaches SQL text comes from here; a name a request carries is only ever looked up in it.
namespace lumack::backend::local {

/// Integers are 64-bit, reals double precision, timestamps UTC instants kept to the microsecond.
enum class ColumnType { Uuid, Text, Integer, Real, Boolean, Timestamp };

/// Who gives a column its value.
enum class ColumnRole {
    Client, ///< only requests write it
    RowId, ///< a fresh UUID on insert unless the request sends one
    InsertedAt, ///< the write time on insert unless the request sends one
    WrittenAt, ///< the write time on every write; a sent value is ignored
};

/// A rule a column's non-null values keep; a null always passes (the not-null flag is separate).
/// Every store of the tables refuses a value that breaks it (SQLSTATE 23514).
enum class ColumnCheck {
    None,
    NonNegative, ///< a number >= 0
    AtLeastOne, ///< a number >= 1
    UnitInterval, ///< a number from 0 to 1
    NonEmpty, ///< a text of at least one character
    JsonObject, ///< a text holding one JSON object
};

struct ColumnSpec
{
    const char *name;
    ColumnType type;
    ColumnRole role = ColumnRole::Client;
    bool notNull = false;
    /// A fixed literal used when an insert leaves the column out, valid SQL for both stores: a
    /// number, `true`/`false`, or a single-quoted text without quotes inside.
    const char *defaultSql = nullptr;
    ColumnCheck check = ColumnCheck::None;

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
    /// Clients observe its inserts and updates through the realtime change feed.
    bool realtime = false;

    QString tableName() const { return QString::fromLatin1(name); }
    /// Index into `columns`, or -1 when the table has no such column.
    int columnIndex(QStringView column) const;
};

/// The condition `column`'s check sets, over its quoted name, in SQL both stores read; the JSON
/// test differs between them, so the caller gives it as `jsonObjectTest`, with %1 for the quoted
/// name. Empty for a column without a check.
QString checkSql(const ColumnSpec &column, QStringView jsonObjectTest);

std::span<const TableSpec> localTables();
/// Nothing when `name` is not one of the four tables.
const TableSpec *findLocalTable(QStringView name);

} // namespace lumack::backend::local
