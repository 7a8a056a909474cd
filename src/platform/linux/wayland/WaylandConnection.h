#pragma once

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

namespace lumack::platform {

/// One client connection to a Wayland compositor, with the globals it announced. Owned by one probe
/// and used only on the thread that owns it; never shared, so that one probe's objects or a
/// protocol error caused by one cannot disturb another.
///
/// Incoming events are read by a notifier on the owning thread's event loop and dispatched to the
/// probe's listeners there; `dispatchPending` also reads, without waiting, whatever has arrived, so
/// a caller sees everything the compositor had sent before it asked. Nothing here ever waits for
/// the compositor except `open` (one round trip for the globals, while the probe is built) and
/// `roundTrip`, which tests and the probes' start-up use.
class WaylandConnection
{
public:
    struct Global
    {
        std::uint32_t name;
        QByteArray interface;
        std::uint32_t version;
    };

    /// Connects to `socket` ("" means $WAYLAND_DISPLAY, a name relative to $XDG_RUNTIME_DIR or an
    /// absolute path) and learns its globals. Nothing, with `error` set, when no compositor answers.
    static std::unique_ptr<WaylandConnection> open(const QByteArray &socket, QString *error);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection &) = delete;
    WaylandConnection &operator=(const WaylandConnection &) = delete;

    wl_display *display() const { return m_display; }
    const std::vector<Global> &globals() const { return m_globals; }
    /// The highest version of `interface` the compositor offers; 0 when it offers none.
    std::uint32_t versionOf(const char *interface) const;
    /// Binds the first global of `interface` at `version` (capped by what is offered). The proxy
    /// belongs to the caller, who destroys it before the connection goes; null when not offered.
    void *bind(const wl_interface *interface, std::uint32_t version) const;
    /// The first seat; bound at `open` when the compositor has one (null otherwise).
    wl_seat *seat() const { return m_seat; }

    /// Sends what the probe asked for and dispatches every event that has arrived; never waits.
    void dispatchPending();
    /// Sends everything and waits until the compositor has answered it all; false when broken.
    bool roundTrip();
    /// True once the compositor went away or ended the connection for a protocol error.
    bool broken() const;
    /// Called on the owning thread, once, when the connection is found broken.
    void setBrokenHandler(std::function<void()> handler) { m_onBroken = std::move(handler); }

private:
    explicit WaylandConnection(wl_display *display);
    void readAvailable();
    void checkBroken();

    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    std::vector<Global> m_globals;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_onBroken;
    bool m_reportedBroken = false;
};

} // namespace lumack::platform
