#pragma once

#include "backend/local/LocalTableSchema.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace lumack::test {

enum class ColumnType { Uuid, Text, Boolean, Integer, Double, Timestamp };

/// What an inserted row holds in a column it did not send.
enum class ColumnDefault { Null, RandomUuid, Now, Value };

struct ColumnSchema
{
    QString name;
    ColumnType type = ColumnType::Text;
    bool notNull = false;
    ColumnDefault fallback = ColumnDefault::Null;
    QJsonValue value; ///< for `ColumnDefault::Value`
    backend::local::ColumnCheck check = backend::local::ColumnCheck::None;
};

/// One table of the hosted project as the application's clients use it. Every table has the
/// primary key `id` (random UUID), `created_at` (insert time), `updated_at` (set by the server on
/// every write) and an owner column `user_id` that row-level security compares with the caller.
struct TableSchema
{
    QString name;
    QList<ColumnSchema> columns;
    QStringList uniqueKey; ///< the table's unique constraint besides the primary key

    const ColumnSchema *column(const QString &name) const;
    /// The constraint name Postgres would report for `key` ("<table>_pkey", "<table>_<a>_<b>_key").
    QString constraintName(const QStringList &key) const;
};

/// The four tables: computer_sessions, timeline_events, user_devices, affector_source_state, read
/// from the description the embedded store and the hosted project's migration are made from.
const QList<TableSchema> &supabaseTables();
const TableSchema *supabaseTable(const QString &name);

} // namespace lumack::test
