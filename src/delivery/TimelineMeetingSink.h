#pragma once

#include "delivery/TimelinePusher.h"
#include "signals/MeetingPorts.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>

namespace lumack::backend {
class ServerClock;
}

namespace lumack::delivery {

/// Writes finished meetings straight through the timeline pusher as "mac_meeting" rows of source
/// "mac": a fresh client identifier per meeting, start and end shifted into server time by the
/// clock's offset as read when the row is built, the length from the local instants, and the
/// system time zone of that moment. Not durable: the pusher logs a failed write and the meeting
/// is lost, so whoever ends the process waits for `whenIdle` first.
///
/// Main thread only. The pusher and the clock must outlive this object, and this object every
/// push it started.
class TimelineMeetingSink final : public QObject, public signals::MeetingSink
{
    Q_OBJECT
public:
    TimelineMeetingSink(TimelinePusher &pusher, backend::ServerClock &serverClock,
        std::function<QString()> currentTimeZone, QObject *parent = nullptr);

    void sendMeeting(const signals::MeetingRecord &meeting, const QUuid &userId) override;
    /// The same as a task that finishes when the push has returned. Never throws.
    QCoro::Task<void> send(signals::MeetingRecord meeting, QUuid userId);

    /// Pushes started and not returned yet.
    int pushesInFlight() const { return m_inFlight; }
    /// Returns true once no push is in flight, false when `timeout` passes first. Meetings handed
    /// over through the event loop before the call (a detector's last one) get in first.
    QCoro::Task<bool> whenIdle(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void pushReturned();

private:
    TimelinePusher &m_pusher;
    backend::ServerClock &m_serverClock;
    std::function<QString()> m_currentTimeZone;
    int m_inFlight = 0;
};

} // namespace lumack::delivery
