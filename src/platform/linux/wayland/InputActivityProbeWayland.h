#pragma once

#include "platform/linux/wayland/WaylandConnection.h"
#include "signals/Logging.h"
#include "signals/SignalProbes.h"

#include <chrono>
#include <memory>
#include <optional>

struct ext_idle_notification_v1;
struct org_kde_kwin_idle_timeout;

namespace lumack::platform {

/// Keyboard and pointer activity in a Wayland session, from the compositor's idle notifications
/// (ext-idle-notify-v1, else the older org_kde_kwin_idle) with a timeout of `kIdleTimeout` on a
/// connection of its own.
///
/// The compositor says "idle" once the seat had no input for the timeout and "resumed" at the
/// first input after that, so while idle the last input was the timeout before the idle event, and
/// while not idle it was less than the timeout ago (reported as 0). The counter advances at every
/// resume, and at a snapshot that finds the seat active when the previous snapshot is more than a
/// timeout old (input without a pause as long as the timeout never resumes anything, yet the
/// active state proves input since then). Consumers only compare counts between ticks.
///
/// Compositors hold back the idle event while an application inhibits idling (a video player), which
/// would read as endless input. Nobody gives input without a pause of the timeout for long, so when
/// the seat has been active without any notification for longer than `longestUnbrokenInput`, the
/// probe takes the last notification as the last input it knows of: the idle time runs from it and
/// the counter stands still until the compositor speaks again.
///
/// Events are read by a notifier on the owning thread's event loop and inside `snapshot`, which
/// never waits. Without a compositor or without either protocol the answer is "no input ever"
/// (largest finite double, count 0), said in one line; so is a lost compositor, which is not
/// reconnected (its session is over). Lives on one thread with an event loop.
class InputActivityProbeWayland final : public signals::InputActivityProbe
{
public:
    static constexpr std::chrono::milliseconds kIdleTimeout { 1000 };
    static constexpr std::chrono::milliseconds kLongestUnbrokenInput { 60'000 };

    /// Which notifications to ask for; `Any` prefers ext-idle-notify-v1.
    enum class Protocol { Any, ExtIdleNotify, KdeIdle };

    /// `socket` "" means $WAYLAND_DISPLAY. Connects at once so that watching starts now.
    explicit InputActivityProbeWayland(QByteArray socket = {}, Protocol protocol = Protocol::Any,
        std::chrono::milliseconds longestUnbrokenInput = kLongestUnbrokenInput);
    ~InputActivityProbeWayland() override;

    signals::InputSnapshot snapshot() override;

    /// Whether the compositor offers the idle notifications (without connecting a probe).
    static bool offeredBy(const WaylandConnection &connection);
    /// The protocol in use, for the log and tests; empty when none.
    QString protocolInUse() const { return m_protocolName; }

    /// Called from the protocol listeners.
    void onIdle();
    void onResumed();

private:
    void release();

    std::unique_ptr<WaylandConnection> m_wayland;
    ext_idle_notification_v1 *m_extNotification = nullptr;
    org_kde_kwin_idle_timeout *m_kdeTimeout = nullptr;
    void *m_notifier = nullptr; ///< the bound manager global, destroyed with the probe
    bool m_kdeNotifier = false;
    QString m_protocolName;
    logging::OnceLine m_unavailable { lcPlatform(), "InputActivityProbeWayland" };
    std::chrono::milliseconds m_longestUnbrokenInput;
    bool m_idle = false;
    std::chrono::steady_clock::time_point m_idleSince {};
    /// The last idle or resumed notification, or the start of watching.
    std::chrono::steady_clock::time_point m_lastNotification {};
    std::optional<std::chrono::steady_clock::time_point> m_previousSnapshot;
    std::uint64_t m_count = 0;
};

} // namespace lumack::platform
