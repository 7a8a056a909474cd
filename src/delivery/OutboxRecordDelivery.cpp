#include "delivery/OutboxRecordDelivery.h"

#include "backend/ServerClock.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "outbox/SignalOutbox.h"
#include "signals/ClientIds.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WireIdentifiers.h"

#include <chrono>

namespace lumack::delivery {

using signals::Instant;

namespace {

const QString kActivityClass = signals::wire::kActiveUse;
const QString kSource = signals::wire::kSource;
const QString kFocusCategory = signals::wire::kFocusCategory;
const QString kPresenceCategory = signals::wire::kPresenceCategory;

/// Whole seconds from `startedAt` to `endedAt`, truncated toward zero; 0 when not positive.
qint64 wholeSecondsBetween(Instant startedAt, Instant endedAt)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(endedAt - startedAt).count();
    return seconds > 0 ? seconds : 0;
}

void detach(QCoro::Task<void> task)
{
    tasks::startDetached(std::move(task), lcDelivery(), "OutboxRecordDelivery");
}

} // namespace

OutboxRecordDelivery::OutboxRecordDelivery(
    outbox::SignalOutbox &outbox, backend::ServerClock &serverClock, signals::WallClock now, QObject *parent)
    : QObject(parent)
    , m_outbox(outbox)
    , m_serverClock(serverClock)
    , m_now(std::move(now))
{ }

void OutboxRecordDelivery::deliverSession(
    const signals::UsageSessionRecord &record, bool stillOpen, const QUuid &userId, const QString &deviceId)
{
    detach(sendSession(record, stillOpen, userId, deviceId));
}

void OutboxRecordDelivery::deliverFocus(const signals::FocusSegmentRecord &record, const QUuid &userId)
{
    detach(sendFocus(record, userId));
}

void OutboxRecordDelivery::deliverPresence(const signals::PresenceSegmentRecord &record, const QUuid &userId)
{
    detach(sendPresence(record, userId));
}

void OutboxRecordDelivery::drain()
{
    detach(m_outbox.drain());
}

QCoro::Task<void> OutboxRecordDelivery::sendSession(
    signals::UsageSessionRecord record, bool stillOpen, QUuid userId, QString deviceId)
{
    const double offset = m_serverClock.offset();
    ComputerSessionDTO session;
    session.userId = userId;
    session.deviceId = std::move(deviceId);
    session.clientId = record.clientId;
    session.startedAt = signals::addSeconds(record.startedAt, offset);
    session.endedAt = signals::addSeconds(record.endedAt, offset);
    session.durationSeconds = wholeSecondsBetween(record.startedAt, record.endedAt);
    session.hadVideoExtension = record.hadVideoExtension;
    session.activityClass = kActivityClass;
    session.isActive = stillOpen;
    session.schemaVersion = 1;
    // Locals, not temporaries, across the co_await: GCC 12 mishandles temporaries there.
    QByteArray payload = payload::encodeComputerSessionText(session);
    co_await queueAndDrain(outbox::OutboxOperation::Kind::ComputerSession, record.clientId, std::move(payload));
}

QCoro::Task<void> OutboxRecordDelivery::sendFocus(signals::FocusSegmentRecord record, QUuid userId)
{
    const double duration = signals::secondsBetween(record.endedAt, record.startedAt);
    auto text = payload::focusEventText(record, duration);
    if (!text)
        co_return;
    QString category = kFocusCategory;
    co_await sendTimelineRow(record.startedAt, record.endedAt, duration, std::move(category), std::move(*text),
        std::move(record.timeZoneIdentifier), userId);
}

QCoro::Task<void> OutboxRecordDelivery::sendPresence(signals::PresenceSegmentRecord record, QUuid userId)
{
    const double duration = signals::secondsBetween(record.endedAt, record.startedAt);
    auto text = payload::presenceEventText(duration);
    if (!text)
        co_return;
    QString category = kPresenceCategory;
    co_await sendTimelineRow(record.startedAt, record.endedAt, duration, std::move(category), std::move(*text),
        std::move(record.timeZoneIdentifier), userId);
}

QCoro::Task<void> OutboxRecordDelivery::sendTimelineRow(Instant startedAt, Instant endedAt, double durationSeconds,
    QString category, QString payloadText, QString timeZoneIdentifier, QUuid userId)
{
    const double offset = m_serverClock.offset();
    payload::TimelineOutboxPayload payload;
    payload.row.clientId = QUuid::createUuid();
    payload.row.timestamp = signals::addSeconds(startedAt, offset);
    payload.row.endTimestamp = signals::addSeconds(endedAt, offset);
    payload.row.durationSeconds = durationSeconds;
    payload.row.source = kSource;
    payload.row.category = std::move(category);
    payload.row.payloadJSON = std::move(payloadText);
    payload.row.timeZoneIdentifier = std::move(timeZoneIdentifier);
    payload.userId = userId;
    QByteArray encoded = payload::encodeTimelinePayloadText(payload);
    co_await queueAndDrain(outbox::OutboxOperation::Kind::TimelineEvent, payload.row.clientId, std::move(encoded));
}

QCoro::Task<void> OutboxRecordDelivery::queueAndDrain(
    outbox::OutboxOperation::Kind kind, QUuid dedupKey, QByteArray payload)
{
    m_outbox.enqueue(outbox::OutboxOperation {
        QUuid::createUuid(), kind, signals::uuidText(dedupKey), std::move(payload), m_now() });
    co_await m_outbox.drain();
}

} // namespace lumack::delivery
