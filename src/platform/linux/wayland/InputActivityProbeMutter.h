#pragma once

#include "platform/IdleResetCounter.h"
#include "signals/Logging.h"
#include "signals/SignalProbes.h"

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

namespace lumack::platform {

/// Keyboard and pointer activity in a GNOME session, from Mutter's idle monitor on the session bus
/// (org.gnome.Mutter.IdleMonitor, the core monitor of all devices).
///
/// Never blocks: each `snapshot` answers from what is known and sends a new `GetIdletime` question,
/// whose answer arrives on the event loop. The idle time is taken from the newest answer and runs on
/// from it; the counter advances when an answer's idle time fell against the one before (input in
/// between, IdleResetCounter). Between answers a user-active watch, armed at each snapshot, fires at
/// the first input after it: it advances the counter and dates that input, so input since the
/// previous tick is seen at once rather than a tick later. Mutter counts a screen-saver reset
/// (inhibitor-less "simulate activity") as input, and so does this probe.
///
/// Without the monitor (not GNOME, or an older Mutter) the answer is "no input ever" (largest
/// finite double, count 0), said in one line; the questions go on, so a restarted shell is found
/// again. Lives on one thread with an event loop, which delivers the answers.
class InputActivityProbeMutter final : public signals::InputActivityProbe
{
public:
    explicit InputActivityProbeMutter(QDBusConnection sessionBus);
    ~InputActivityProbeMutter() override;

    signals::InputSnapshot snapshot() override;

    /// True from asking for the idle time until the answer (or failure) arrived.
    bool isAsking() const { return m_askingIdleTime; }

    static constexpr int kCallTimeoutMs = 5000;

private:
    void askIdleTime();
    void armActiveWatch();
    void onWatchFired(uint id);
    double secondsNow() const;

    QDBusConnection m_bus;
    logging::OnceLine m_unavailable { lcPlatform(), "InputActivityProbeMutter" };
    IdleResetCounter m_drops;
    /// When the newest answer put the last input, in seconds of the steady clock.
    std::optional<double> m_lastInputAt;
    std::uint64_t m_watchFires = 0;
    bool m_askingIdleTime = false;
    /// The armed user-active watch; 0 when none is armed or being armed.
    uint m_activeWatch = 0;
    bool m_armingWatch = false;
    /// Parent of the signal receiver and of the watchers of calls in flight. Declared last so that
    /// it goes first: an answer never reaches a probe that is being destroyed.
    std::unique_ptr<QObject> m_calls = std::make_unique<QObject>();
};

} // namespace lumack::platform
