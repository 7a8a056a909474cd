#include "backend/local/LocalValueCodec.h"

#include "backend/BackendError.h"
#include "backend/BackendRowReader.h"
#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumack::backend::local {

namespace {

const char *typeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Uuid:
        return "a UUID";
    case ColumnType::Text:
        return "a text";
    case ColumnType::Integer:
        return "an integer";
    case ColumnType::Real:
        return "a number";
    case ColumnType::Boolean:
        return "a boolean";
    case ColumnType::Timestamp:
        return "an ISO-8601 timestamp";
    }
    return "a value";
}

[[noreturn]] void throwInvalidValue(const TableSpec &table, const ColumnSpec &column, const QString &shown)
{
    throw BackendError(BackendError::Kind::Invalid,
        QStringLiteral("Invalid value for column \"%1\" of \"%2\": expected %3, got %4")
            .arg(column.columnName(), table.tableName(), QLatin1StringView(typeName(column.type)), shown),
        0, QStringLiteral("22P02"));
}

QString shownJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::String:
        return u'"' + value.toString() + u'"';
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("null");
    }
}

std::optional<QVariant> storedFromText(ColumnType type, const QString &text)
{
    switch (type) {
    case ColumnType::Uuid:
        if (const auto id = signals::uuidFromText(text))
            return signals::uuidText(*id);
        return std::nullopt;
    case ColumnType::Text:
        return text;
    case ColumnType::Timestamp:
        if (const auto at = signals::parseIsoInstant(text, signals::FractionalSeconds::Allow))
            return storedTimestamp(*at);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

/// A stored text, read as UTF-8 bytes: ASCII, nearly every text the store holds, goes into the
/// JSON value as it is, without a round through UTF-16.
QJsonValue textOf(const QVariant &stored)
{
    const QByteArray bytes = stored.toByteArray();
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<uchar>(c) < 0x80; });
    return ascii ? QJsonValue(QLatin1StringView(bytes)) : QJsonValue(QString::fromUtf8(bytes));
}

} // namespace

QString storedTimestamp(signals::Instant instant)
{
    return isoMicrosecondTimestamp(instant);
}

QVariant storedFromJson(const TableSpec &table, const ColumnSpec &column, const QJsonValue &value)
{
    if (value.isNull())
        return QVariant();
    std::optional<QVariant> stored;
    switch (column.type) {
    case ColumnType::Uuid:
    case ColumnType::Text:
    case ColumnType::Timestamp:
        if (value.isString())
            stored = storedFromText(column.type, value.toString());
        break;
    case ColumnType::Integer:
        if (const auto integer = exactJsonInteger(value))
            stored = *integer;
        break;
    case ColumnType::Real:
        if (value.isDouble())
            stored = value.toDouble();
        break;
    case ColumnType::Boolean:
        if (value.isBool())
            stored = qint64(value.toBool() ? 1 : 0);
        break;
    }
    if (!stored)
        throwInvalidValue(table, column, shownJson(value));
    return *stored;
}

QVariant storedFromFilterText(const TableSpec &table, const ColumnSpec &column, const QString &text)
{
    std::optional<QVariant> stored;
    switch (column.type) {
    case ColumnType::Uuid:
    case ColumnType::Text:
    case ColumnType::Timestamp:
        stored = storedFromText(column.type, text);
        break;
    case ColumnType::Integer: {
        bool ok = false;
        const qint64 integer = text.toLongLong(&ok);
        if (ok)
            stored = integer;
        break;
    }
    case ColumnType::Real: {
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            stored = number;
        break;
    }
    case ColumnType::Boolean:
        if (text.compare(u"true", Qt::CaseInsensitive) == 0)
            stored = qint64(1);
        else if (text.compare(u"false", Qt::CaseInsensitive) == 0)
            stored = qint64(0);
        break;
    }
    if (!stored)
        throwInvalidValue(table, column, u'"' + text + u'"');
    return *stored;
}

QJsonValue jsonFromStored(const ColumnSpec &column, const QVariant &stored)
{
    if (stored.isNull())
        return QJsonValue::Null;
    switch (column.type) {
    case ColumnType::Uuid:
    case ColumnType::Text:
        return textOf(stored);
    case ColumnType::Integer:
        return QJsonValue(stored.toLongLong());
    case ColumnType::Real:
        return stored.toDouble();
    case ColumnType::Boolean:
        return stored.toLongLong() != 0;
    case ColumnType::Timestamp: {
        // Stored "YYYY-MM-DDTHH:MM:SS.ffffffZ": keep the significant fractional digits only.
        const QByteArray text = stored.toByteArray();
        if (text.size() != 27)
            return textOf(stored); // not written by this store: handed on for the reader to judge
        QByteArrayView fraction = QByteArrayView(text).sliced(20, 6);
        while (!fraction.isEmpty() && fraction.back() == '0')
            fraction.chop(1);
        char out[33];
        std::memcpy(out, text.constData(), 19);
        qsizetype length = 19;
        if (!fraction.isEmpty()) {
            out[length++] = '.';
            std::memcpy(out + length, fraction.data(), static_cast<std::size_t>(fraction.size()));
            length += fraction.size();
        }
        std::memcpy(out + length, "+00:00", 6);
        return QLatin1StringView(out, length + 6);
    }
    }
    return QJsonValue::Null;
}

} // namespace lumack::backend::local
