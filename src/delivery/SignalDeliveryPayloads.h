#pragma once

#include "delivery/ComputerSessionsService.h"
#include "delivery/TimelinePusher.h"
#include "signals/SignalJson.h"
#include "signals/SignalModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

/// The payloads the signal outbox keeps on disk between launches, and the event payload texts of
/// timeline rows. Instants are written with whole seconds in UTC (sub-seconds are dropped) and
/// read back strictly in that form; UUIDs are canonical upper-case text. Decoders never throw:
/// they say in readable words why a payload is not one.
namespace lumack::delivery::payload {

/// The payload of a timeline operation: the row and the user it is written for.
struct TimelineOutboxPayload
{
    TimelinePusher::Row row;
    QUuid userId;

    friend bool operator==(const TimelineOutboxPayload &, const TimelineOutboxPayload &) = default;
};

/// The computer-session record with its column names as keys ("user_id", "started_at", …);
/// absent optionals are left out.
QJsonObject encodeComputerSession(const ComputerSessionDTO &record);
QByteArray encodeComputerSessionText(const ComputerSessionDTO &record);
signals::signaljson::Decoded<ComputerSessionDTO> decodeComputerSession(const QJsonObject &object);
signals::signaljson::Decoded<ComputerSessionDTO> decodeComputerSessionText(QByteArrayView text);

/// The row with its field names as keys ("clientId", "timestamp", "endTimestamp", …);
/// "endTimestamp" and "durationSeconds" are left out when absent.
QJsonObject encodeRow(const TimelinePusher::Row &row);
signals::signaljson::Decoded<TimelinePusher::Row> decodeRow(const QJsonObject &object);

/// {"row": <row>, "userId": <UUID text>}.
QByteArray encodeTimelinePayloadText(const TimelineOutboxPayload &payload);
signals::signaljson::Decoded<TimelineOutboxPayload> decodeTimelinePayloadText(QByteArrayView text);

/// The event payload texts: compact JSON objects with their keys in lexicographic order. Nothing
/// when a duration is not finite or a text does not survive UTF-8 (an unpaired surrogate).
std::optional<QString> focusEventText(const signals::FocusSegmentRecord &record, double durationSeconds);
std::optional<QString> presenceEventText(double durationSeconds);

} // namespace lumack::delivery::payload
