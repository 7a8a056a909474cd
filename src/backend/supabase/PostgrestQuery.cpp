#include "backend/supabase/PostgrestQuery.h"

#include "backend/BackendError.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace lumack::backend {

namespace {

QLatin1StringView operatorName(RowFilter::Op op)
{
    switch (op) {
    case RowFilter::Op::Eq:
        return QLatin1StringView("eq");
    case RowFilter::Op::Neq:
        return QLatin1StringView("neq");
    case RowFilter::Op::Lt:
        return QLatin1StringView("lt");
    case RowFilter::Op::Lte:
        return QLatin1StringView("lte");
    case RowFilter::Op::Gt:
        return QLatin1StringView("gt");
    case RowFilter::Op::Gte:
        return QLatin1StringView("gte");
    case RowFilter::Op::Is:
        return QLatin1StringView("is");
    }
    return QLatin1StringView("eq");
}

[[noreturn]] void invalid(const QString &message)
{
    throw BackendError(BackendError::Kind::Invalid, message);
}

} // namespace

void PostgrestQuery::requireIdentifier(QStringView name, QStringView what)
{
    const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
    if (!plain)
        invalid(QStringLiteral("%1 \"%2\" is not a plain identifier").arg(what, name));
}

void PostgrestQuery::add(QStringView key, QStringView value)
{
    if (!m_encoded.isEmpty())
        m_encoded += '&';
    m_encoded += QUrl::toPercentEncoding(key.toString(), "*");
    m_encoded += '=';
    m_encoded += QUrl::toPercentEncoding(value.toString(), "*");
}

void PostgrestQuery::addFilter(const RowFilter &filter)
{
    requireIdentifier(filter.column, u"filter column");
    if (filter.op == RowFilter::Op::Is && filter.value != u"null" && filter.value != u"true"
        && filter.value != u"false")
        invalid(QStringLiteral("an \"is\" filter on %1 compares with null, true or false, not \"%2\"")
                    .arg(filter.column, filter.value));
    add(filter.column, operatorName(filter.op) + u'.' + filter.value);
}

QString PostgrestQuery::orderTerm(const RowOrder &order)
{
    requireIdentifier(order.column, u"order column");
    QString text = order.column + (order.ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (order.nulls == RowOrder::Nulls::First)
        text += QStringLiteral(".nullsfirst");
    else if (order.nulls == RowOrder::Nulls::Last)
        text += QStringLiteral(".nullslast");
    return text;
}

PostgrestQuery PostgrestQuery::forSelect(const SelectQuery &query)
{
    requireIdentifier(query.table, u"table");
    PostgrestQuery result;
    for (const QString &column : query.columns)
        requireIdentifier(column, u"selected column");
    result.add(u"select", query.columns.isEmpty() ? QStringLiteral("*") : query.columns.join(u','));
    for (const RowFilter &filter : query.filters)
        result.addFilter(filter);
    QStringList order;
    for (const std::optional<RowOrder> &term : { query.order, query.thenOrder }) {
        if (term)
            order << orderTerm(*term);
    }
    if (!order.isEmpty())
        result.add(u"order", order.join(u','));
    if (query.limit) {
        if (*query.limit < 0)
            invalid(QStringLiteral("a select cannot ask for %1 rows").arg(*query.limit));
        result.add(u"limit", QString::number(*query.limit));
    }
    if (query.offset < 0)
        invalid(QStringLiteral("a select cannot skip %1 rows").arg(query.offset));
    if (query.offset > 0)
        result.add(u"offset", QString::number(query.offset));
    return result;
}

PostgrestQuery PostgrestQuery::forUpsert(const UpsertRequest &request)
{
    requireIdentifier(request.table, u"table");
    PostgrestQuery result;
    if (!request.onConflict.isEmpty()) {
        for (const QString &column : request.onConflict.split(u','))
            requireIdentifier(column, u"on-conflict column");
        result.add(u"on_conflict", request.onConflict);
    }
    QStringList columns;
    for (const QJsonValue &row : request.rows) {
        if (!row.isObject())
            invalid(QStringLiteral("every upserted row of %1 must be a JSON object").arg(request.table));
        for (const QString &key : row.toObject().keys()) {
            if (!columns.contains(key)) {
                requireIdentifier(key, u"column");
                columns.append(key);
            }
        }
    }
    if (!columns.isEmpty()) {
        for (QString &column : columns)
            column = u'"' + column + u'"';
        result.add(u"columns", columns.join(u','));
    }
    return result;
}

PostgrestQuery PostgrestQuery::forUpdate(const UpdateRequest &request)
{
    requireIdentifier(request.table, u"table");
    if (request.filters.isEmpty())
        invalid(QStringLiteral("an update of %1 needs at least one filter").arg(request.table));
    for (const QString &key : request.values.keys())
        requireIdentifier(key, u"column");
    PostgrestQuery result;
    for (const RowFilter &filter : request.filters)
        result.addFilter(filter);
    return result;
}

} // namespace lumack::backend
