#pragma once

#include "FakeTable.h"
#include "LoopbackHttpServer.h"

#include <map>
#include <optional>

namespace lumack::test {

/// The PostgREST part of the fake project: `/rest/v1/<table>` requests over the four tables.
///
/// GET/HEAD take `select` (`*` or plain columns), filters (`eq neq lt lte gt gte in is`),
/// `order=col[.asc|.desc][.nullsfirst|.nullslast],…`, `limit` and `offset`. POST inserts a JSON
/// object or array; with `Prefer: resolution=merge-duplicates|ignore-duplicates` it upserts on
/// `on_conflict` (default: the primary key), and `columns="a","b"` restricts the written columns.
/// PATCH and DELETE take filters and refuse to run without one, as the hosted project does.
/// `Prefer: return=representation` answers with the written rows; `missing=default` is honoured.
///
/// Row-level security: the anonymous role may read (and sees no rows) but not write (401, 42501);
/// a user sees and changes only rows whose `user_id` is theirs, and writing a row for someone
/// else is refused (403, 42501).
class FakePostgrest
{
public:
    /// Who a request runs as: a user's id (lower-case UUID text), or nobody for the anonymous role.
    using Caller = std::optional<QString>;

    explicit FakePostgrest(FakeTable::Clock clock);

    HttpResponse handle(const HttpRequest &request, const QString &tableName, const Caller &caller);

    /// Null for an unknown table.
    FakeTable *table(const QString &name);
    const FakeTable *table(const QString &name) const;

    /// At most `rows` rows answer a read, whatever its `limit` (PostgREST's max-rows setting; the
    /// hosted projects answer at most 1000 by default). Nothing: no cap.
    void setMaxRows(std::optional<qsizetype> rows) { m_maxRows = rows; }

private:
    HttpResponse run(const HttpRequest &request, FakeTable &table, const Caller &caller);

    std::map<QString, FakeTable> m_tables;
    std::optional<qsizetype> m_maxRows;
};

/// A JSON answer with PostgREST's content type.
HttpResponse jsonResponse(int status, const QByteArray &body);

} // namespace lumack::test
