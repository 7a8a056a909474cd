#pragma once

#include "backend/local/LocalTableSchema.h"

#include <QString>

// The hosted project's schema as one PostgreSQL migration, written from the table description
// that the embedded store uses, so the two cannot describe different tables.
namespace lumack::backend::local {

/// The PostgreSQL type of a column of `type`, spelled as the catalog spells it.
const char *postgresType(ColumnType type);

/// The whole migration text. It expects what every Supabase project has: the roles `anon`,
/// `authenticated` and `service_role`, the schema `auth` with `auth.users` and `auth.uid()`.
/// Every statement may run again over its own result, so applying the text twice leaves the
/// schema as applying it once; it never drops a table or a column.
QString hostedMigrationSql();

} // namespace lumack::backend::local
