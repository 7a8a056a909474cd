#include "delivery/TimelineMeetingSink.h"

#include "backend/ServerClock.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WireIdentifiers.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>

namespace lumack::delivery {

TimelineMeetingSink::TimelineMeetingSink(TimelinePusher &pusher, backend::ServerClock &serverClock,
    std::function<QString()> currentTimeZone, QObject *parent)
    : QObject(parent)
    , m_pusher(pusher)
    , m_serverClock(serverClock)
    , m_currentTimeZone(std::move(currentTimeZone))
{ }

void TimelineMeetingSink::sendMeeting(const signals::MeetingRecord &meeting, const QUuid &userId)
{
    tasks::startDetached(send(meeting, userId), lcDelivery(), "TimelineMeetingSink");
}

QCoro::Task<void> TimelineMeetingSink::send(signals::MeetingRecord meeting, QUuid userId)
{
    TimelinePusher::Row row;
    row.clientId = QUuid::createUuid();
    row.timestamp = m_serverClock.serverTime(meeting.start);
    row.endTimestamp = m_serverClock.serverTime(meeting.end);
    row.durationSeconds = meeting.durationSeconds;
    row.source = signals::wire::kSource;
    row.category = signals::wire::kMeetingCategory;
    row.payloadJSON = std::move(meeting.payloadJSON);
    row.timeZoneIdentifier = m_currentTimeZone();
    ++m_inFlight;
    // The answer is not needed: the pusher has logged a failure, and meetings are not retried.
    co_await m_pusher.push(std::move(row), userId);
    --m_inFlight;
    Q_EMIT pushReturned();
}

QCoro::Task<bool> TimelineMeetingSink::whenIdle(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    const QPointer<TimelineMeetingSink> alive(this);
    co_await tasks::nextTurn(this);
    while (alive && m_inFlight > 0) {
        if (deadline.hasExpired())
            co_return false;
        co_await qCoro(this, &TimelineMeetingSink::pushReturned, std::chrono::milliseconds(deadline.remainingTime()));
    }
    co_return !alive.isNull();
}

} // namespace lumack::delivery
