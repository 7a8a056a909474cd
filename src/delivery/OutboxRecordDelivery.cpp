#include "delivery/OutboxRecordDelivery.h"

#include "backend/ServerClock.h"
#include "delivery/SignalDeliveryPayloads.h"
#include "outbox/SignalOutbox.h"
#include "signals/ClientIds.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WireIdentifiers.h"

#include <algorithm>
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

/// The sequences whose records are kept apart in server time.
QString sessionSequence(const QUuid &userId, const QString &deviceId)
{
    return u"session|"_qs + signals::uuidText(userId) + u'|' + deviceId;
}

QString eventSequence(const QUuid &userId, const QString &category)
{
    return u"event|"_qs + signals::uuidText(userId) + u'|' + category;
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

OutboxRecordDelivery::Span OutboxRecordDelivery::serverSpan(
    const QString &sequence, Span local, double offset, bool last)
{
    Span server { signals::addSeconds(local.start, offset), signals::addSeconds(local.end, offset) };
    if (const auto before = m_lastSpans.constFind(sequence); before != m_lastSpans.constEnd()
        && local.start >= before->localEnd && server.start < before->server.end && server.end > before->server.start) {
        server.start = before->server.end;
        server.end = std::max(server.end, server.start);
    }
    if (last)
        m_lastSpans.insert(sequence, LastSpan { local.end, server });
    return server;
}

QCoro::Task<void> OutboxRecordDelivery::sendSession(
    signals::UsageSessionRecord record, bool stillOpen, QUuid userId, QString deviceId)
{
    // An open session's later reports supersede its row, so only a closed one holds the next apart.
    const Span server = serverSpan(sessionSequence(userId, deviceId), Span { record.startedAt, record.endedAt },
        m_serverClock.offset(), !stillOpen);
    ComputerSessionDTO session;
    session.userId = userId;
    session.deviceId = std::move(deviceId);
    session.clientId = record.clientId;
    session.startedAt = server.start;
    session.endedAt = server.end;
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
    const Span server
        = serverSpan(eventSequence(userId, category), Span { startedAt, endedAt }, m_serverClock.offset(), true);
    payload::TimelineOutboxPayload payload;
    payload.row.clientId = QUuid::createUuid();
    payload.row.timestamp = server.start;
    payload.row.endTimestamp = server.end;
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
