#pragma once

#include "backend/BackendClient.h"

#include <QByteArray>
#include <QStringView>

namespace lumack::backend {

/// The query string of one PostgREST table request, built in the parameter order the official
/// clients use and percent-encoded as they encode it: every byte except the unreserved characters
/// and `*` is escaped, so a filter value may hold any text (commas, colons, `&`, `+`, non-ASCII).
///
/// Table and column names must be plain identifiers (letters, digits, `_`): they end up in the
/// request path and in PostgREST's own dotted and comma-separated syntax, where anything else
/// would change the meaning of the request. Violations throw `BackendError` of kind `Invalid`.
class PostgrestQuery
{
public:
    /// `select=*` (or the chosen columns), the filters, `order=col.asc|desc[.nullsfirst|.nullslast]`
    /// (a second comma-separated term for `thenOrder`), then `limit=N` and `offset=N` (when not 0).
    static PostgrestQuery forSelect(const SelectQuery &query);
    /// `on_conflict=a,b` (when given), then `columns="a","b"`: the union of the rows' keys.
    static PostgrestQuery forUpsert(const UpsertRequest &request);
    /// The filters alone; at least one is required, as the hosted backend refuses unfiltered updates.
    static PostgrestQuery forUpdate(const UpdateRequest &request);

    QByteArray encoded() const { return m_encoded; }

    /// Throws `Invalid` unless `name` is a plain identifier; `what` names it in the message.
    static void requireIdentifier(QStringView name, QStringView what);

private:
    void add(QStringView key, QStringView value);
    void addFilter(const RowFilter &filter);
    /// One term of the order parameter: "col.asc", "col.desc.nullslast" and the like.
    static QString orderTerm(const RowOrder &order);

    QByteArray m_encoded;
};

} // namespace lumack::backend
