#pragma once

#include "signals/Instant.h"
#include "signals/SignalJson.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace lumack::outbox {

/// One queued delivery of the signal outbox. The payload is the JSON document to deliver and is
/// opaque to the outbox.
struct OutboxOperation
{
    /// What the payload is; the raw value is the text stored in the outbox file.
    enum class Kind {
        ComputerSession, ///< "computerSession": a computer-session record
        TimelineEvent, ///< "timelineEvent": a timeline event payload
    };

    QUuid id; ///< fresh for every operation; success removes by this identity
    Kind kind = Kind::TimelineEvent;
    QString dedupKey; ///< equal kind and dedupKey: the newer operation supersedes the older
    QByteArray payload;
    signals::Instant enqueuedAt;

    friend bool operator==(const OutboxOperation &, const OutboxOperation &) = default;
};

QString kindText(OutboxOperation::Kind kind);
std::optional<OutboxOperation::Kind> kindFromText(QStringView text);

/// The line coder of the outbox file: one compact JSON object per operation with the keys "id"
/// (canonical UUID text), "kind", "dedupKey", "payload" (standard Base64 with padding) and
/// "enqueuedAt" (whole-second ISO-8601 in UTC; sub-seconds are dropped).
namespace line {

/// The line without a line feed. Never fails.
QByteArray encode(const OutboxOperation &operation);

/// All five keys are required; a key of the wrong type, a kind other than the two, Base64 that is
/// not strictly valid and padded, or an instant with a fraction makes the line undecodable, and
/// the error says why. Unknown keys are ignored.
signals::signaljson::Decoded<OutboxOperation> decode(const QByteArray &line);

} // namespace line

} // namespace lumack::outbox
