#include "backend/local/HostedMigration.h"

#include "backend/local/LocalTableSchema.h"

#include <QStringList>

namespace lumack::backend::local {

namespace {

QString quoted(const QString &name)
{
    return u'"' + name + u'"';
}

QString quoted(const char *name)
{
    return quoted(QString::fromLatin1(name));
}

QString qualified(const TableSpec &table)
{
    return QStringLiteral("public.") + quoted(table.name);
}

QString defaultSql(const ColumnSpec &column)
{
    switch (column.role) {
    case ColumnRole::RowId:
        return QStringLiteral("gen_random_uuid()");
    case ColumnRole::InsertedAt:
    case ColumnRole::WrittenAt:
        return QStringLiteral("now()");
    case ColumnRole::Client:
        break;
    }
    return column.defaultSql ? QString::fromLatin1(column.defaultSql) : QString();
}

QString columnDefinition(const ColumnSpec &column)
{
    QString definition
        = QStringLiteral("  ") + quoted(column.name) + u' ' + QLatin1StringView(postgresType(column.type));
    if (column.role == ColumnRole::RowId)
        definition += QStringLiteral(" primary key");
    else if (column.notNull)
        definition += QStringLiteral(" not null");
    if (const QString fallback = defaultSql(column); !fallback.isEmpty())
        definition += QStringLiteral(" default ") + fallback;
    if (QLatin1StringView(column.name) == u"user_id")
        definition += QStringLiteral(" references auth.users (id) on delete cascade");
    if (const QString check = checkSql(column, u"public.lumack_is_json_object(%1)"); !check.isEmpty())
        definition += QStringLiteral(" check (%1)").arg(check);
    return definition;
}

QString createTable(const TableSpec &table)
{
    QStringList lines;
    for (const ColumnSpec &column : table.columns)
        lines << columnDefinition(column);
    QStringList key;
    for (const char *name : table.uniqueKey)
        key << quoted(name);
    lines << QStringLiteral("  unique (%1)").arg(key.join(QStringLiteral(", ")));
    return QStringLiteral("create table if not exists %1 (\n%2\n);\n")
        .arg(qualified(table), lines.join(QStringLiteral(",\n")));
}

QString createIndexes(const TableSpec &table)
{
    QString sql;
    for (const IndexSpec &index : table.indexes) {
        QStringList columns;
        for (const char *column : index.columns)
            columns << quoted(column);
        sql += QStringLiteral("create index if not exists %1 on %2 (%3);\n")
                   .arg(quoted(index.name), qualified(table), columns.join(QStringLiteral(", ")));
    }
    return sql;
}

QString touchTrigger(const TableSpec &table)
{
    return QStringLiteral("create or replace trigger %1 before insert or update on %2\n"
                          "  for each row execute function public.lumack_touch_updated_at();\n")
        .arg(quoted(table.tableName() + QStringLiteral("_touch_updated_at")), qualified(table));
}

/// Row-level security: a signed-in user reaches the rows they own and nothing else; the
/// anonymous role may select and sees no row, and may write nothing.
QString accessRules(const TableSpec &table)
{
    const QString name = qualified(table);
    const QString owner = QStringLiteral("(select auth.uid()) = user_id");
    QString sql = QStringLiteral("alter table %1 enable row level security;\n"
                                 "revoke all on table %1 from anon, authenticated;\n"
                                 "grant select on table %1 to anon;\n"
                                 "grant select, insert, update, delete on table %1 to authenticated;\n"
                                 "grant all on table %1 to service_role;\n")
                      .arg(name);
    const struct
    {
        const char *command;
        bool using_;
        bool check;
    } policies[] = {
        { "select", true, false },
        { "insert", false, true },
        { "update", true, true },
        { "delete", true, false },
    };
    for (const auto &policy : policies) {
        const QString policyName
            = quoted(table.tableName() + u'_' + QLatin1StringView(policy.command) + QStringLiteral("_own"));
        sql += QStringLiteral("drop policy if exists %1 on %2;\n").arg(policyName, name);
        sql += QStringLiteral("create policy %1 on %2 for %3 to authenticated")
                   .arg(policyName, name, QLatin1StringView(policy.command));
        if (policy.using_)
            sql += QStringLiteral("\n  using (%1)").arg(owner);
        if (policy.check)
            sql += QStringLiteral("\n  with check (%1)").arg(owner);
        sql += QStringLiteral(";\n");
    }
    return sql;
}

QString realtimePublication(const TableSpec &table)
{
    return QStringLiteral("do $$\n"
                          "begin\n"
                          "  if not exists (select 1 from pg_publication_tables\n"
                          "                 where pubname = 'supabase_realtime' and schemaname = 'public'\n"
                          "                   and tablename = '%1') then\n"
                          "    alter publication supabase_realtime add table %2;\n"
                          "  end if;\n"
                          "end $$;\n")
        .arg(QLatin1StringView(table.name), qualified(table));
}

constexpr char kPreamble[]
    = R"(-- The hosted project's tables for the Lumack desktop companion and the phone application.
-- Generated from the table description of the embedded store (src/backend/local/LocalTableSchema.cpp)
-- by `cmake --build <build> --target hosted-migration`; edit the description, not this file.
-- Every statement may run again over its own result: applying the file twice equals applying it once.

-- Stamped on every insert and update, whatever the request sent.
create or replace function public.lumack_touch_updated_at() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end
$$;

-- Whether a text holds one JSON object; false, not an error, for text that is not JSON at all,
-- so that both kinds of bad payload are refused as a check violation.
create or replace function public.lumack_is_json_object(value text) returns boolean
language plpgsql
immutable
set search_path = ''
as $$
begin
  return jsonb_typeof(value::jsonb) = 'object';
exception when others then
  return false;
end
$$;

-- Supabase creates this publication for its realtime service; a bare PostgreSQL gets it here.
do $$
begin
  if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    create publication supabase_realtime;
  end if;
end $$;
)";

} // namespace

const char *postgresType(ColumnType type)
{
    switch (type) {
    case ColumnType::Uuid:
        return "uuid";
    case ColumnType::Text:
        return "text";
    case ColumnType::Integer:
        return "bigint";
    case ColumnType::Real:
        return "double precision";
    case ColumnType::Boolean:
        return "boolean";
    case ColumnType::Timestamp:
        return "timestamp with time zone";
    }
    return "text";
}

QString hostedMigrationSql()
{
    QString sql = QString::fromLatin1(kPreamble);
    for (const TableSpec &table : localTables()) {
        sql += QStringLiteral("\n-- %1\n").arg(QLatin1StringView(table.name));
        sql += createTable(table);
        sql += createIndexes(table);
        sql += touchTrigger(table);
        sql += accessRules(table);
        if (table.realtime)
            sql += realtimePublication(table);
    }
    return sql;
}

} // namespace lumack::backend::local
