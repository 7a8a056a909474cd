#pragma once

#include "backend/local/LocalTableSchema.h"
#include "signals/Instant.h"

#include <QJsonValue>
#include <QString>
#include <QVariant>

// Conversions between what requests carry (JSON values, filter texts), what the embedded store
// keeps, and what reads give back. Stored forms: UUIDs as canonical upper-case text, booleans as
// 0/1, timestamps as fixed-width UTC text with six fractional digits (so that text order is time
// order), SQL NULL as a null QVariant. Reads give timestamps in the hosted backend's form,
// "2025-03-01T09:15:00+00:00" or "2025-03-01T09:15:00.25+00:00".
namespace lumack::backend::local {

/// The stored form of `instant`: its `isoMicrosecondTimestamp`.
QString storedTimestamp(signals::Instant instant);

/// The stored form of a JSON value written to `column`; JSON null gives SQL NULL. Throws
/// `BackendError` (Invalid, code "22P02") when the value does not fit the column's type.
QVariant storedFromJson(const TableSpec &table, const ColumnSpec &column, const QJsonValue &value);

/// The stored form of a filter's compared text, e.g. "true" for a boolean column or an ISO-8601
/// instant for a timestamp column. Throws `BackendError` (Invalid, "22P02") when it does not parse.
QVariant storedFromFilterText(const TableSpec &table, const ColumnSpec &column, const QString &text);

/// The JSON value of a stored value as reads return it (texts as UTF-8 bytes, see LocalStatements.h).
QJsonValue jsonFromStored(const ColumnSpec &column, const QVariant &stored);

} // namespace lumack::backend::local
