#include "signals/JsonFieldReader.h"

#include "signals/ClientIds.h"
#include "signals/ExactJson.h"
#include "signals/IsoInstant.h"

namespace lumack::signals {

JsonFieldReader::JsonFieldReader(QJsonObject object, QString path)
    : m_object(std::move(object))
    , m_path(std::move(path))
{ }

void JsonFieldReader::fail(const QString &reason)
{
    if (m_error.isEmpty())
        m_error = reason;
}

void JsonFieldReader::wrongType(QLatin1StringView key, const char *expected)
{
    fail(QStringLiteral("\"%1%2\" is not %3").arg(m_path, key, QLatin1StringView(expected)));
}

std::optional<QJsonValue> JsonFieldReader::required(QLatin1StringView key)
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd()) {
        fail(QStringLiteral("missing key \"%1%2\"").arg(m_path, key));
        return std::nullopt;
    }
    return it.value();
}

bool JsonFieldReader::present(QLatin1StringView key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it.value().isNull();
}

QString JsonFieldReader::string(QLatin1StringView key)
{
    const auto value = required(key);
    if (value && !value->isString()) {
        wrongType(key, "a string");
        return {};
    }
    return value ? value->toString() : QString();
}

bool JsonFieldReader::boolean(QLatin1StringView key)
{
    const auto value = required(key);
    if (value && !value->isBool()) {
        wrongType(key, "a boolean");
        return false;
    }
    return value && value->toBool();
}

double JsonFieldReader::number(QLatin1StringView key)
{
    const auto value = required(key);
    if (value && !value->isDouble()) {
        wrongType(key, "a number");
        return 0;
    }
    return value ? value->toDouble() : 0;
}

std::uint64_t JsonFieldReader::unsignedInteger(QLatin1StringView key)
{
    const auto value = required(key);
    if (!value)
        return 0;
    const auto integer = exactjson::readUnsigned(*value);
    if (!integer) {
        wrongType(key, "an integer from 0 to 18446744073709551615");
        return 0;
    }
    return *integer;
}

Instant JsonFieldReader::instant(QLatin1StringView key)
{
    const auto value = required(key);
    if (!value)
        return {};
    const auto parsed
        = value->isString() ? parseIsoInstant(value->toString(), FractionalSeconds::Reject) : std::nullopt;
    if (!parsed) {
        wrongType(key, "a whole-second ISO-8601 instant");
        return {};
    }
    return *parsed;
}

QUuid JsonFieldReader::uuid(QLatin1StringView key)
{
    const auto value = required(key);
    if (!value)
        return {};
    const auto id = value->isString() ? uuidFromText(value->toString()) : std::nullopt;
    if (!id) {
        wrongType(key, "a UUID");
        return {};
    }
    return *id;
}

QJsonObject JsonFieldReader::object(QLatin1StringView key)
{
    const auto value = required(key);
    if (value && !value->isObject()) {
        wrongType(key, "an object");
        return {};
    }
    return value ? value->toObject() : QJsonObject();
}

std::optional<double> JsonFieldReader::optionalNumber(QLatin1StringView key)
{
    if (!present(key))
        return std::nullopt;
    return number(key);
}

std::optional<Instant> JsonFieldReader::optionalInstant(QLatin1StringView key)
{
    if (!present(key))
        return std::nullopt;
    return instant(key);
}

std::optional<QJsonObject> JsonFieldReader::optionalObject(QLatin1StringView key)
{
    if (!present(key))
        return std::nullopt;
    return object(key);
}

} // namespace lumack::signals
