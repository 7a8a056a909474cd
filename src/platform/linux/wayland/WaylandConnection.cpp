#include "platform/linux/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

namespace lumack::platform {
namespace {

constexpr int kReadRounds = 4;

void onGlobal(void *data, wl_registry *, std::uint32_t name, const char *interface, std::uint32_t version)
{
    static_cast<std::vector<WaylandConnection::Global> *>(data)->push_back({ name, QByteArray(interface), version });
}

void onGlobalRemove(void *data, wl_registry *, std::uint32_t name)
{
    auto *globals = static_cast<std::vector<WaylandConnection::Global> *>(data);
    std::erase_if(*globals, [name](const WaylandConnection::Global &global) { return global.name == name; });
}

const wl_registry_listener kRegistryListener { onGlobal, onGlobalRemove };

} // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(const QByteArray &socket, QString *error)
{
    wl_display *display = wl_display_connect(socket.isEmpty() ? nullptr : socket.constData());
    if (!display) {
        *error = QStringLiteral("cannot connect to the Wayland compositor %1 (%2)")
                     .arg(socket.isEmpty() ? QStringLiteral("of WAYLAND_DISPLAY") : QString::fromLocal8Bit(socket),
                         QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
    connection->m_registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection->m_registry, &kRegistryListener, &connection->m_globals);
    if (wl_display_roundtrip(display) < 0) {
        *error = QStringLiteral("the Wayland compositor did not list its globals");
        return nullptr;
    }
    connection->m_seat = static_cast<wl_seat *>(connection->bind(&wl_seat_interface, 1));
    connection->m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(display), QSocketNotifier::Read);
    QObject::connect(connection->m_notifier.get(), &QSocketNotifier::activated, connection->m_notifier.get(),
        [raw = connection.get()] { raw->readAvailable(); });
    return connection;
}

WaylandConnection::WaylandConnection(wl_display *display)
    : m_display(display)
{ }

WaylandConnection::~WaylandConnection()
{
    m_notifier.reset();
    if (m_seat)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_seat));
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

std::uint32_t WaylandConnection::versionOf(const char *interface) const
{
    std::uint32_t best = 0;
    for (const Global &global : m_globals) {
        if (global.interface == interface)
            best = std::max(best, global.version);
    }
    return best;
}

void *WaylandConnection::bind(const wl_interface *interface, std::uint32_t version) const
{
    for (const Global &global : m_globals) {
        if (global.interface == interface->name)
            return wl_registry_bind(m_registry, global.name, interface, std::min(version, global.version));
    }
    return nullptr;
}

void WaylandConnection::readAvailable()
{
    if (broken()) {
        checkBroken();
        return;
    }
    // The reading protocol of libwayland: events already queued are dispatched before a read may
    // start, and a started read is either completed or cancelled. The read itself never waits
    // (the socket is read with MSG_DONTWAIT), but it is only started when poll says there is input.
    // A few rounds take in what arrived meanwhile and the end of a closed stream behind its last
    // events; the bound keeps a flooding compositor from holding the thread.
    for (int round = 0; round < kReadRounds && !broken(); ++round) {
        while (wl_display_prepare_read(m_display) != 0)
            wl_display_dispatch_pending(m_display);
        wl_display_flush(m_display);
        pollfd readable { wl_display_get_fd(m_display), POLLIN, 0 };
        if (::poll(&readable, 1, 0) <= 0) {
            wl_display_cancel_read(m_display);
            break;
        }
        wl_display_read_events(m_display);
        wl_display_dispatch_pending(m_display);
    }
    checkBroken();
}

void WaylandConnection::dispatchPending()
{
    readAvailable();
}

bool WaylandConnection::roundTrip()
{
    if (!broken())
        wl_display_roundtrip(m_display);
    checkBroken();
    return !broken();
}

bool WaylandConnection::broken() const
{
    return wl_display_get_error(m_display) != 0;
}

void WaylandConnection::checkBroken()
{
    if (!broken() || m_reportedBroken)
        return;
    m_reportedBroken = true;
    // A dead socket stays readable; the notifier must not spin on it.
    m_notifier->setEnabled(false);
    if (m_onBroken)
        m_onBroken();
}

} // namespace lumack::platform
