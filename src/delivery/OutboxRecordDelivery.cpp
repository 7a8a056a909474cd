#include "delivery/OutboxRecordDelivery.h"

#include "delivery/MacServerClock.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "delivery/SignalOutbox.h"
#include "signals/ClientIds.h"

#include <chrono>

namespace lumack::delivery {

using signals::Instant;

namespace {

const QString kActivityClass = QStringLiteral("active_use");
const QString kSource = QStringLiteral("mac");
const QString kFocusCategory = QStringLiteral("mac_app_focus");
const QString kPresenceCategory = QStringLiteral("mac_user_active");

/// Whole seconds from `startedAt` to `endedAt`, truncated toward zero; 0 when not positive.
qint64 wholeSecondsBetween(Instant startedAt, Instant endedAt)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(endedAt - startedAt).count();
    return seconds > 0 ? seconds : 0;
}

Instant wallClockNow()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

/// Lets a task run on by itself; the tasks started here never throw.
void detach(QCoro::Task<void> task)
{
    Q_UNUSED(task);
}

} // namespace

OutboxRecordDelivery::OutboxRecordDelivery(SignalOutbox &outbox, MacServerClock &serverClock, QObject *parent)
    : QObject(parent)
    , m_outbox(outbox)
    , m_serverClock(serverClock)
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
    QByteArray payload = deliverypayload::encodeComputerSessionText(session);
    co_await queueAndDrain(OutboxOperation::Kind::ComputerSession, record.clientId, std::move(payload));
}

QCoro::Task<void> OutboxRecordDelivery::sendFocus(signals::FocusSegmentRecord record, QUuid userId)
{
    const double duration = signals::secondsBetween(record.endedAt, record.startedAt);
    auto text = deliverypayload::focusEventText(record, duration);
    if (!text)
        co_return;
    QString category = kFocusCategory;
    co_await sendTimelineRow(record.startedAt, record.endedAt, duration, std::move(category), std::move(*text),
                             std::move(record.timeZoneIdentifier), userId);
}

QCoro::Task<void> OutboxRecordDelivery::sendPresence(signals::PresenceSegmentRecord record, QUuid userId)
{
    const double duration = signals::secondsBetween(record.endedAt, record.startedAt);
    auto text = deliverypayload::presenceEventText(duration);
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
    deliverypayload::TimelineOutboxPayload payload;
    payload.row.clientId = QUuid::createUuid();
    payload.row.timestamp = signals::addSeconds(startedAt, offset);
    payload.row.endTimestamp = signals::addSeconds(endedAt, offset);
    payload.row.durationSeconds = durationSeconds;
    payload.row.source = kSource;
    payload.row.category = std::move(category);
    payload.row.payloadJSON = std::move(payloadText);
    payload.row.timeZoneIdentifier = std::move(timeZoneIdentifier);
    payload.userId = userId;
    QByteArray encoded = deliverypayload::encodeTimelinePayloadText(payload);
    co_await queueAndDrain(OutboxOperation::Kind::TimelineEvent, payload.row.clientId, std::move(encoded));
}

QCoro::Task<void> OutboxRecordDelivery::queueAndDrain(OutboxOperation::Kind kind, QUuid dedupKey, QByteArray payload)
{
    m_outbox.enqueue(OutboxOperation { QUuid::createUuid(), kind, signals::uuidText(dedupKey), std::move(payload),
                                       wallClockNow() });
    co_await m_outbox.drain();
}

} // namespace lumack::delivery
