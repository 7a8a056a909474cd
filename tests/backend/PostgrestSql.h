#pragma once

#include "LoopbackHttpServer.h"

#include <QString>

#include <stdexcept>

namespace lumack::test {

/// A request outside the PostgREST subset `postgrestSql` translates.
struct UntranslatableRequest : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// The one SQL statement PostgREST runs for a request to `/rest/v1/<table>` of the four tables,
/// built the way PostgREST builds it: body rows through `json_populate_recordset` (so the
/// database's own input rules read every value), filters as typed comparisons, upserts as
/// `insert … on conflict (key) do update` over the written columns. A read prints the answer's
/// JSON array; a write prints how many rows it wrote. Every identifier comes from the table
/// description; every value is a quoted literal. Throws UntranslatableRequest for anything else.
QString postgrestSql(const HttpRequest &request);

/// `statement` as one transaction in the role PostgREST takes for a bearer of `userId` (lower-case
/// UUID text: role "authenticated" with the user's claims) or, for an empty `userId`, "anon".
QString asCaller(const QString &statement, const QString &userId);

} // namespace lumack::test
