#pragma once

#include "signals/Instant.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumack::backend {

/// The integer a JSON number stands for exactly; nothing for fractions, non-numbers and numbers
/// beyond 64 bits.
std::optional<qint64> exactJsonInteger(const QJsonValue &value);

/// Reads the typed columns of one row fetched from the backend and keeps the first failure as a
/// readable reason. Each read returns a default after a failure; callers check `ok()` at the end.
/// Optional reads treat a missing column and a JSON null alike as absent. Timestamps follow the
/// shared rules of BackendTimestamps.h; a text neither form parses fails with
/// "Unexpected timestamp format: " + the text.
class BackendRowReader
{
public:
    explicit BackendRowReader(QJsonObject row);

    QString text(QLatin1StringView column);
    std::optional<QString> optionalText(QLatin1StringView column);
    bool boolean(QLatin1StringView column);
    qint64 integer(QLatin1StringView column);
    QUuid uuid(QLatin1StringView column);
    std::optional<QUuid> optionalUuid(QLatin1StringView column);
    std::optional<signals::Instant> optionalTimestamp(QLatin1StringView column);

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

private:
    /// The column's value; nothing (and a failure) when it is missing.
    std::optional<QJsonValue> required(QLatin1StringView column);
    /// The column's value; nothing when it is missing or null.
    std::optional<QJsonValue> optional(QLatin1StringView column) const;
    void fail(const QString &reason);
    void wrongType(QLatin1StringView column, const char *expected);
    std::optional<QUuid> readUuid(QLatin1StringView column, const QJsonValue &value);

    QJsonObject m_row;
    QString m_error;
};

} // namespace lumack::backend
