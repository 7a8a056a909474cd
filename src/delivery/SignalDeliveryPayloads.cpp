#include "delivery/SignalDeliveryPayloads.h"

#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "signals/JsonFieldReader.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace lumack::delivery::payload {

using signals::formatIsoSeconds;
using signals::JsonFieldReader;
using signals::uuidText;
using signals::signaljson::Decoded;

namespace {

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

/// A whole number within the range of qint64; the first failure is kept by `reader`.
qint64 integerField(JsonFieldReader &reader, const QJsonObject &object, QLatin1StringView key)
{
    const double number = reader.number(key);
    if (!reader.ok())
        return 0;
    // 2^63 itself is not representable as qint64; the comparison below excludes it.
    constexpr double kLimit = 9223372036854775808.0;
    if (std::trunc(number) != number || number >= kLimit || number < -kLimit) {
        reader.fail(QStringLiteral("\"%1\" is not an integer").arg(key));
        return 0;
    }
    return object.value(key).toInteger();
}

std::optional<QUuid> optionalUuid(JsonFieldReader &reader, const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return reader.uuid(key);
}

/// False when the UTF-8 form of `text` would change it (an unpaired surrogate is replaced).
bool survivesUtf8(const QString &text)
{
    return QString::fromUtf8(text.toUtf8()) == text;
}

std::optional<QString> eventText(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so the compact text lists them in lexicographic order.
    return QString::fromUtf8(compact(object));
}

} // namespace

QJsonObject encodeComputerSession(const ComputerSessionDTO &record)
{
    QJsonObject object {
        { u"user_id"_qs, uuidText(record.userId) },
        { u"device_id"_qs, record.deviceId },
        { u"client_id"_qs, uuidText(record.clientId) },
        { u"started_at"_qs, formatIsoSeconds(record.startedAt) },
        { u"ended_at"_qs, formatIsoSeconds(record.endedAt) },
        { u"duration_seconds"_qs, record.durationSeconds },
        { u"had_video_extension"_qs, record.hadVideoExtension },
        { u"activity_class"_qs, record.activityClass },
        { u"is_active"_qs, record.isActive },
        { u"schema_version"_qs, record.schemaVersion },
    };
    if (record.id)
        object.insert(u"id", uuidText(*record.id));
    if (record.createdAt)
        object.insert(u"created_at", formatIsoSeconds(*record.createdAt));
    if (record.updatedAt)
        object.insert(u"updated_at", formatIsoSeconds(*record.updatedAt));
    return object;
}

QByteArray encodeComputerSessionText(const ComputerSessionDTO &record)
{
    return compact(encodeComputerSession(record));
}

Decoded<ComputerSessionDTO> decodeComputerSession(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    ComputerSessionDTO record;
    record.id = optionalUuid(reader, object, QLatin1StringView("id"));
    record.userId = reader.uuid(QLatin1StringView("user_id"));
    record.deviceId = reader.string(QLatin1StringView("device_id"));
    record.clientId = reader.uuid(QLatin1StringView("client_id"));
    record.startedAt = reader.instant(QLatin1StringView("started_at"));
    record.endedAt = reader.instant(QLatin1StringView("ended_at"));
    record.durationSeconds = integerField(reader, object, QLatin1StringView("duration_seconds"));
    record.hadVideoExtension = reader.boolean(QLatin1StringView("had_video_extension"));
    record.activityClass = reader.string(QLatin1StringView("activity_class"));
    record.isActive = reader.boolean(QLatin1StringView("is_active"));
    record.schemaVersion = integerField(reader, object, QLatin1StringView("schema_version"));
    record.createdAt = reader.optionalInstant(QLatin1StringView("created_at"));
    record.updatedAt = reader.optionalInstant(QLatin1StringView("updated_at"));
    if (!reader.ok())
        return { std::nullopt, reader.error() };
    return { std::move(record), {} };
}

Decoded<ComputerSessionDTO> decodeComputerSessionText(QByteArrayView text)
{
    const auto object = signals::signaljson::parseObject(text);
    if (!object.value)
        return { std::nullopt, object.error };
    return decodeComputerSession(*object.value);
}

QJsonObject encodeRow(const TimelinePusher::Row &row)
{
    QJsonObject object {
        { u"clientId"_qs, uuidText(row.clientId) },
        { u"timestamp"_qs, formatIsoSeconds(row.timestamp) },
        { u"source"_qs, row.source },
        { u"category"_qs, row.category },
        { u"payloadJSON"_qs, row.payloadJSON },
        { u"timeZoneIdentifier"_qs, row.timeZoneIdentifier },
    };
    if (row.endTimestamp)
        object.insert(u"endTimestamp", formatIsoSeconds(*row.endTimestamp));
    if (row.durationSeconds)
        object.insert(u"durationSeconds", *row.durationSeconds);
    return object;
}

Decoded<TimelinePusher::Row> decodeRow(const QJsonObject &object)
{
    JsonFieldReader reader(object, QStringLiteral("row."));
    TimelinePusher::Row row;
    row.clientId = reader.uuid(QLatin1StringView("clientId"));
    row.timestamp = reader.instant(QLatin1StringView("timestamp"));
    row.endTimestamp = reader.optionalInstant(QLatin1StringView("endTimestamp"));
    row.durationSeconds = reader.optionalNumber(QLatin1StringView("durationSeconds"));
    row.source = reader.string(QLatin1StringView("source"));
    row.category = reader.string(QLatin1StringView("category"));
    row.payloadJSON = reader.string(QLatin1StringView("payloadJSON"));
    row.timeZoneIdentifier = reader.string(QLatin1StringView("timeZoneIdentifier"));
    if (!reader.ok())
        return { std::nullopt, reader.error() };
    return { std::move(row), {} };
}

QByteArray encodeTimelinePayloadText(const TimelineOutboxPayload &payload)
{
    return compact(QJsonObject { { u"row"_qs, encodeRow(payload.row) }, { u"userId"_qs, uuidText(payload.userId) } });
}

Decoded<TimelineOutboxPayload> decodeTimelinePayloadText(QByteArrayView text)
{
    const auto object = signals::signaljson::parseObject(text);
    if (!object.value)
        return { std::nullopt, object.error };
    JsonFieldReader reader(*object.value);
    const QJsonObject rowObject = reader.object(QLatin1StringView("row"));
    const QUuid userId = reader.uuid(QLatin1StringView("userId"));
    if (!reader.ok())
        return { std::nullopt, reader.error() };
    auto row = decodeRow(rowObject);
    if (!row.value)
        return { std::nullopt, row.error };
    return { TimelineOutboxPayload { std::move(*row.value), userId }, {} };
}

std::optional<QString> focusEventText(const signals::FocusSegmentRecord &record, double durationSeconds)
{
    if (!std::isfinite(durationSeconds) || !survivesUtf8(record.appName) || !survivesUtf8(record.bundleId))
        return std::nullopt;
    return eventText(QJsonObject { { u"appName"_qs, record.appName }, { u"bundleId"_qs, record.bundleId },
        { u"durationSeconds"_qs, durationSeconds } });
}

std::optional<QString> presenceEventText(double durationSeconds)
{
    if (!std::isfinite(durationSeconds))
        return std::nullopt;
    return eventText(QJsonObject { { u"durationSeconds"_qs, durationSeconds } });
}

} // namespace lumack::delivery::payload
