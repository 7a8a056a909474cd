#pragma once

#include "signals/Instant.h"

#include <QString>
#include <QUuid>

// What the meeting detector needs of the machine and of the layers above it. The detector owns
// none of these; the application wires the real ones and tests wire fakes. Every call happens on
// the main thread.
namespace lumack::signals {

/// Whether the default audio input is recording for some application right now. Answers at once
/// (no waiting on the sound server beyond the first call) and never fails: no sound server, or no
/// default input, is "not in use".
class MicrophoneProbe
{
public:
    virtual ~MicrophoneProbe() = default;
    virtual bool isMicrophoneInUse() = 0;
};

/// Whether any camera is in use by some application of this user right now. Cheap enough for the
/// main thread every 30 seconds and never fails: a failing query is "not in use".
class CameraProbe
{
public:
    virtual ~CameraProbe() = default;
    virtual bool isCameraInUse() = 0;
};

/// One finished meeting, in local wall-clock time.
struct MeetingRecord
{
    Instant start;
    Instant end;
    double durationSeconds = 0;
    /// The event payload: a JSON object as text with "micUsed", "cameraUsed" and "durationSeconds".
    QString payloadJSON;

    friend bool operator==(const MeetingRecord &, const MeetingRecord &) = default;
};

/// Where finished meetings go: straight to the backend, not through the durable queue. Each call
/// starts its own task and returns at once; the outcome is not reported back, and a meeting whose
/// write fails is lost.
class MeetingSink
{
public:
    virtual ~MeetingSink() = default;
    virtual void sendMeeting(const MeetingRecord &meeting, const QUuid &userId) = 0;
};

} // namespace lumack::signals
