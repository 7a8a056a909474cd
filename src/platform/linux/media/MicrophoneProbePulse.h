#pragma once

#include "signals/Logging.h"
#include "signals/MeetingPorts.h"

#include <QByteArray>

#include <chrono>
#include <memory>

namespace lumack::platform {

/// The microphone is in use exactly when the sound server's default source is running, that is
/// when some client records from it; other sources do not count. Speaks the PulseAudio protocol,
/// which PipeWire's pulse server answers as well.
///
/// The first question opens a connection and waits at most `firstAnswerWait` for the first
/// answer; from then on the connection stays open on a thread of its own, which follows the
/// server's announcements of source and default changes, and every question is answered at once
/// from what it last heard. When the server goes away (or none answers) the microphone counts as
/// not in use and the connection is tried again every `retryInterval`. A server is never started.
///
/// `isMicrophoneInUse` is called on one thread (the main thread); the object must be destroyed on
/// that thread too.
class MicrophoneProbePulse final : public signals::MicrophoneProbe
{
public:
    struct Options
    {
        /// The server to ask ("unix:/path/native"); empty means the user's own, as PulseAudio
        /// clients find it (PULSE_SERVER, then the socket in XDG_RUNTIME_DIR).
        QByteArray server;
        std::chrono::milliseconds retryInterval { 5000 };
        std::chrono::milliseconds firstAnswerWait { 250 };
    };

    MicrophoneProbePulse();
    explicit MicrophoneProbePulse(Options options);
    ~MicrophoneProbePulse() override;

    bool isMicrophoneInUse() override;

    /// Whether the connection to the sound server is up right now.
    bool isConnected() const;

private:
    class Watcher;

    Options m_options;
    std::unique_ptr<Watcher> m_watcher;
    logging::OnceLine m_noServer { lcPlatform(), "MicrophoneProbePulse" };
};

} // namespace lumack::platform
