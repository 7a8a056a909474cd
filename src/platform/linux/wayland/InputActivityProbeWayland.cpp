#include "platform/linux/wayland/InputActivityProbeWayland.h"

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

#include <wayland-client.h>

namespace lumack::platform {
namespace {

InputActivityProbeWayland *probeOf(void *data)
{
    return static_cast<InputActivityProbeWayland *>(data);
}

const ext_idle_notification_v1_listener kExtListener {
    [](void *data, ext_idle_notification_v1 *) { probeOf(data)->onIdle(); },
    [](void *data, ext_idle_notification_v1 *) { probeOf(data)->onResumed(); },
};

const org_kde_kwin_idle_timeout_listener kKdeListener {
    [](void *data, org_kde_kwin_idle_timeout *) { probeOf(data)->onIdle(); },
    [](void *data, org_kde_kwin_idle_timeout *) { probeOf(data)->onResumed(); },
};

} // namespace

InputActivityProbeWayland::InputActivityProbeWayland(
    QByteArray socket, Protocol protocol, std::chrono::milliseconds longestUnbrokenInput)
    : m_longestUnbrokenInput(longestUnbrokenInput)
    , m_lastNotification(std::chrono::steady_clock::now())
{
    QString error;
    m_wayland = WaylandConnection::open(socket, &error);
    if (!m_wayland) {
        m_unavailable.report(error + QStringLiteral("; reporting no input"));
        return;
    }
    if (!m_wayland->seat()) {
        m_unavailable.report(QStringLiteral("the Wayland compositor has no seat; reporting no input"));
        m_wayland.reset();
        return;
    }
    const auto timeout = static_cast<std::uint32_t>(kIdleTimeout.count());
    const bool mayUseExt = protocol != Protocol::KdeIdle;
    const bool mayUseKde = protocol != Protocol::ExtIdleNotify;
    if (mayUseExt && m_wayland->versionOf(ext_idle_notifier_v1_interface.name) > 0) {
        auto *notifier = static_cast<ext_idle_notifier_v1 *>(m_wayland->bind(&ext_idle_notifier_v1_interface, 1));
        m_notifier = notifier;
        m_extNotification = ext_idle_notifier_v1_get_idle_notification(notifier, timeout, m_wayland->seat());
        ext_idle_notification_v1_add_listener(m_extNotification, &kExtListener, this);
        m_protocolName = QStringLiteral("ext-idle-notify-v1");
    } else if (mayUseKde && m_wayland->versionOf(org_kde_kwin_idle_interface.name) > 0) {
        auto *notifier = static_cast<org_kde_kwin_idle *>(m_wayland->bind(&org_kde_kwin_idle_interface, 1));
        m_notifier = notifier;
        m_kdeNotifier = true;
        m_kdeTimeout = org_kde_kwin_idle_get_idle_timeout(notifier, m_wayland->seat(), timeout);
        org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &kKdeListener, this);
        m_protocolName = QStringLiteral("org_kde_kwin_idle");
    } else {
        m_unavailable.report(QStringLiteral("the Wayland compositor offers neither ext-idle-notify-v1 nor "
                                            "org_kde_kwin_idle; reporting no input"));
        m_wayland.reset();
        return;
    }
    m_wayland->setBrokenHandler(
        [this] { m_unavailable.report(QStringLiteral("lost the Wayland compositor; reporting no input")); });
    m_wayland->dispatchPending();
    logging::info(lcPlatform(), "InputActivityProbeWayland",
        QStringLiteral("input from the compositor's %1 idle notifications").arg(m_protocolName));
}

InputActivityProbeWayland::~InputActivityProbeWayland()
{
    release();
}

void InputActivityProbeWayland::release()
{
    if (m_extNotification)
        ext_idle_notification_v1_destroy(m_extNotification);
    if (m_kdeTimeout)
        org_kde_kwin_idle_timeout_release(m_kdeTimeout);
    if (m_notifier) {
        if (m_kdeNotifier)
            org_kde_kwin_idle_destroy(static_cast<org_kde_kwin_idle *>(m_notifier));
        else
            ext_idle_notifier_v1_destroy(static_cast<ext_idle_notifier_v1 *>(m_notifier));
    }
    m_extNotification = nullptr;
    m_kdeTimeout = nullptr;
    m_notifier = nullptr;
    if (m_wayland)
        m_wayland->dispatchPending();
}

bool InputActivityProbeWayland::offeredBy(const WaylandConnection &connection)
{
    return connection.versionOf(ext_idle_notifier_v1_interface.name) > 0
        || connection.versionOf(org_kde_kwin_idle_interface.name) > 0;
}

void InputActivityProbeWayland::onIdle()
{
    m_idle = true;
    m_idleSince = std::chrono::steady_clock::now();
    m_lastNotification = m_idleSince;
}

void InputActivityProbeWayland::onResumed()
{
    m_idle = false;
    m_lastNotification = std::chrono::steady_clock::now();
    ++m_count;
}

signals::InputSnapshot InputActivityProbeWayland::snapshot()
{
    if (!m_wayland)
        return {};
    m_wayland->dispatchPending();
    if (m_wayland->broken())
        return {};
    const auto now = std::chrono::steady_clock::now();
    signals::InputSnapshot result;
    if (m_idle) {
        result.secondsSinceLastInput = std::chrono::duration<double>(now - m_idleSince + kIdleTimeout).count();
    } else if (now - m_lastNotification > m_longestUnbrokenInput) {
        result.secondsSinceLastInput = std::chrono::duration<double>(now - m_lastNotification).count();
    } else {
        result.secondsSinceLastInput = 0;
        if (m_previousSnapshot && now - *m_previousSnapshot > kIdleTimeout)
            ++m_count;
    }
    m_previousSnapshot = now;
    result.cumulativeInputCount = m_count;
    return result;
}

} // namespace lumack::platform
