#include "backend/BackendRowReader.h"

#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"

#include <limits>

namespace lumack::backend {

std::optional<qint64> exactJsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    constexpr qint64 kSentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = value.toInteger(kSentinel);
    if (integer == kSentinel && value.toDouble() != static_cast<double>(kSentinel))
        return std::nullopt;
    return integer;
}

BackendRowReader::BackendRowReader(QJsonObject row)
    : m_row(std::move(row))
{ }

void BackendRowReader::fail(const QString &reason)
{
    if (m_error.isEmpty())
        m_error = reason;
}

void BackendRowReader::wrongType(QLatin1StringView column, const char *expected)
{
    fail(QStringLiteral("\"%1\" is not %2").arg(column, QLatin1StringView(expected)));
}

std::optional<QJsonValue> BackendRowReader::required(QLatin1StringView column)
{
    const auto it = m_row.constFind(column);
    if (it == m_row.constEnd()) {
        fail(QStringLiteral("missing column \"%1\"").arg(column));
        return std::nullopt;
    }
    return it.value();
}

std::optional<QJsonValue> BackendRowReader::optional(QLatin1StringView column) const
{
    const QJsonValue value = m_row.value(column);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString BackendRowReader::text(QLatin1StringView column)
{
    const auto value = required(column);
    if (value && !value->isString()) {
        wrongType(column, "a text");
        return {};
    }
    return value ? value->toString() : QString();
}

std::optional<QString> BackendRowReader::optionalText(QLatin1StringView column)
{
    const auto value = optional(column);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        wrongType(column, "a text");
        return std::nullopt;
    }
    return value->toString();
}

bool BackendRowReader::boolean(QLatin1StringView column)
{
    const auto value = required(column);
    if (value && !value->isBool()) {
        wrongType(column, "a boolean");
        return false;
    }
    return value && value->toBool();
}

qint64 BackendRowReader::integer(QLatin1StringView column)
{
    const auto value = required(column);
    if (!value)
        return 0;
    const auto integer = exactJsonInteger(*value);
    if (!integer) {
        wrongType(column, "an integer");
        return 0;
    }
    return *integer;
}

std::optional<QUuid> BackendRowReader::readUuid(QLatin1StringView column, const QJsonValue &value)
{
    const auto id = value.isString() ? signals::uuidFromText(value.toString()) : std::nullopt;
    if (!id)
        wrongType(column, "a UUID");
    return id;
}

QUuid BackendRowReader::uuid(QLatin1StringView column)
{
    const auto value = required(column);
    return value ? readUuid(column, *value).value_or(QUuid()) : QUuid();
}

std::optional<QUuid> BackendRowReader::optionalUuid(QLatin1StringView column)
{
    const auto value = optional(column);
    return value ? readUuid(column, *value) : std::nullopt;
}

std::optional<signals::Instant> BackendRowReader::optionalTimestamp(QLatin1StringView column)
{
    const auto value = optional(column);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        wrongType(column, "a text");
        return std::nullopt;
    }
    const QString text = value->toString();
    const auto at = parseBackendTimestamp(text);
    if (!at)
        fail(unexpectedTimestampFormat(text));
    return at;
}

} // namespace lumack::backend
