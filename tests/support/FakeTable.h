#pragma once

#include "FakeSupabaseSchema.h"
#include "signals/Instant.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <vector>

namespace lumack::test {

/// A failure as PostgREST reports it: the HTTP status and the JSON body's fields.
struct PostgrestError
{
    int status = 400;
    QString code;
    QString message;
    QJsonValue details = QJsonValue::Null;
    QJsonValue hint = QJsonValue::Null;

    /// `{"code","details","hint","message"}`.
    QByteArray body() const;
};

struct CellFilter
{
    enum class Op { Eq, Neq, Lt, Lte, Gt, Gte, In, IsNull, IsTrue, IsFalse };
    const ColumnSchema *column = nullptr;
    Op op = Op::Eq;
    QList<QJsonValue> operands; ///< stored forms; one, except for `In`
};

struct CellOrder
{
    const ColumnSchema *column = nullptr;
    bool ascending = true;
    bool nullsFirst = false;
};

/// The rows of one table with the database's rules: typed cells in their stored form (UUIDs in
/// lower case, instants as "2025-03-01T09:15:00.25+00:00"), column defaults, not-null columns and
/// column checks (tested on each written row, so on every row of an array body), the primary and
/// unique keys, `updated_at` refreshed on every write, and comparisons with SQL's
/// semantics (a null never compares true). Each write operation is atomic: a failure leaves the
/// table as it was. Row-level security is the caller's, passed in as `visible` (which existing
/// rows a request may see) and `admit` (throws for a written row the caller may not have).
class FakeTable
{
public:
    using Clock = std::function<signals::Instant()>;
    using Visible = std::function<bool(const QJsonObject &)>;
    using Admit = std::function<void(const QJsonObject &)>;

    enum class Resolution { None, MergeDuplicates, IgnoreDuplicates };
    struct UpsertOptions
    {
        QStringList columns; ///< the written columns; others get their defaults on insert
        QStringList conflictKey; ///< the unique key compared for `Resolution` other than `None`
        Resolution resolution = Resolution::None;
        bool missingAsDefault = false; ///< a listed column a row lacks: default instead of null
    };
    struct UpsertResult
    {
        std::vector<QJsonObject> rows; ///< written rows (ignored duplicates are not)
        bool insertedAny = false;
    };
    /// One committed change of a row, as the database's change stream reports it.
    struct RowChange
    {
        enum class Type { Insert, Update, Delete };
        Type type = Type::Insert;
        QJsonObject record; ///< the new row (insert, update)
        QJsonObject oldRecord; ///< the old row's primary key (update, delete)
    };
    /// Told the changes of every successful write operation, in row order, after the operation;
    /// a failed operation tells nothing.
    using ChangeListener = std::function<void(const TableSchema &, const std::vector<RowChange> &)>;

    FakeTable(const TableSchema &schema, Clock clock);

    const TableSchema &schema() const { return *m_schema; }
    void setChangeListener(ChangeListener listener) { m_changeListener = std::move(listener); }
    const std::vector<QJsonObject> &rows() const { return m_rows; }

    /// The stored form of `value` in `column`, accepting JSON or text input as Postgres does.
    QJsonValue toStored(const ColumnSchema &column, const QJsonValue &value) const;

    std::vector<QJsonObject> select(
        const QList<CellFilter> &filters, const QList<CellOrder> &order, const Visible &visible) const;
    /// `rows` hold JSON input keyed by column name (names already checked).
    UpsertResult upsert(
        const std::vector<QJsonObject> &rows, const UpsertOptions &options, const Visible &visible, const Admit &admit);
    /// `values` hold JSON input keyed by column name (names already checked).
    std::vector<QJsonObject> update(
        const QList<CellFilter> &filters, const QJsonObject &values, const Visible &visible, const Admit &admit);
    std::vector<QJsonObject> remove(const QList<CellFilter> &filters, const Visible &visible);

    /// Whether `key` names the primary key or the unique key (in any order).
    bool isUniqueKey(const QStringList &key) const;
    /// Sorted by `order`, stable otherwise.
    void sort(std::vector<QJsonObject> &rows, const QList<CellOrder> &order) const;
    bool matches(const QJsonObject &row, const QList<CellFilter> &filters) const;

private:
    QJsonObject storedInput(const QJsonObject &input, const QStringList &columns, bool missingAsDefault) const;
    QJsonValue defaultFor(const ColumnSchema &column) const;
    /// Throws for the first not-null or check constraint `row` breaks.
    void requireConstraints(const QJsonObject &row) const;
    /// -1, 0, 1 for two non-null stored values of `column`.
    int compare(const ColumnSchema &column, const QJsonValue &a, const QJsonValue &b) const;
    QString keyText(const QJsonObject &row, const QStringList &key) const;
    /// Index of the row holding `row`'s value of `key`, or -1.
    qsizetype find(const QJsonObject &row, const QStringList &key) const;
    void insertRow(const QJsonObject &row);
    void replaceRow(qsizetype index, const QJsonObject &row);
    void rebuildIndexes();

    /// Undoes the writes of one failed operation.
    struct Undo
    {
        std::size_t originalSize = 0;
        std::vector<std::pair<qsizetype, QJsonObject>> replaced;
    };
    void rollback(const Undo &undo);
    void announce(const std::vector<RowChange> &changes) const;

    const TableSchema *m_schema;
    Clock m_clock;
    QList<QStringList> m_keys;
    std::vector<QHash<QString, qsizetype>> m_indexes;
    std::vector<QJsonObject> m_rows;
    ChangeListener m_changeListener;
};

} // namespace lumack::test
