#include "FakeSupabaseSchema.h"

namespace lumack::test {

namespace {

namespace local = backend::local;

ColumnType fakeType(local::ColumnType type)
{
    switch (type) {
    case local::ColumnType::Uuid:
        return ColumnType::Uuid;
    case local::ColumnType::Text:
        return ColumnType::Text;
    case local::ColumnType::Integer:
        return ColumnType::Integer;
    case local::ColumnType::Real:
        return ColumnType::Double;
    case local::ColumnType::Boolean:
        return ColumnType::Boolean;
    case local::ColumnType::Timestamp:
        return ColumnType::Timestamp;
    }
    return ColumnType::Text;
}

/// The JSON value of a default literal: a number, `true`/`false` or a single-quoted text.
QJsonValue literalValue(const char *sql)
{
    const QString text = QString::fromLatin1(sql);
    if (text == u"true" || text == u"false")
        return text == u"true";
    if (text.startsWith(u'\'') && text.endsWith(u'\''))
        return text.mid(1, text.size() - 2);
    return text.toDouble();
}

ColumnSchema columnOf(const local::ColumnSpec &spec)
{
    ColumnSchema column { spec.columnName(), fakeType(spec.type), spec.notNull, ColumnDefault::Null, {}, spec.check };
    switch (spec.role) {
    case local::ColumnRole::RowId:
        column.fallback = ColumnDefault::RandomUuid;
        break;
    case local::ColumnRole::InsertedAt:
    case local::ColumnRole::WrittenAt:
        column.fallback = ColumnDefault::Now;
        break;
    case local::ColumnRole::Client:
        if (spec.defaultSql) {
            column.fallback = ColumnDefault::Value;
            column.value = literalValue(spec.defaultSql);
        }
        break;
    }
    return column;
}

QList<TableSchema> makeTables()
{
    QList<TableSchema> tables;
    for (const local::TableSpec &spec : local::localTables()) {
        TableSchema table { spec.tableName(), {}, {} };
        for (const local::ColumnSpec &column : spec.columns)
            table.columns.append(columnOf(column));
        for (const char *name : spec.uniqueKey)
            table.uniqueKey.append(QString::fromLatin1(name));
        tables.append(table);
    }
    return tables;
}

} // namespace

const ColumnSchema *TableSchema::column(const QString &columnName) const
{
    for (const ColumnSchema &schema : columns) {
        if (schema.name == columnName)
            return &schema;
    }
    return nullptr;
}

QString TableSchema::constraintName(const QStringList &key) const
{
    if (key == QStringList { QStringLiteral("id") })
        return name + QStringLiteral("_pkey");
    return name + u'_' + key.join(u'_') + QStringLiteral("_key");
}

const QList<TableSchema> &supabaseTables()
{
    static const QList<TableSchema> tables = makeTables();
    return tables;
}

const TableSchema *supabaseTable(const QString &name)
{
    for (const TableSchema &schema : supabaseTables()) {
        if (schema.name == name)
            return &schema;
    }
    return nullptr;
}

} // namespace lumack::test
