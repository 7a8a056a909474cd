#include "platform/linux/x11/FrontmostAppProbeX11.h"

#include "platform/linux/system/ProcessInfo.h"
#include "signals/Tasks.h"

#include <cstdlib>

namespace lumack::platform {
namespace {

/// A property reply freed on scope exit.
struct PropertyReply
{
    xcb_get_property_reply_t *reply;
    ~PropertyReply() { std::free(reply); }
    explicit operator bool() const { return reply != nullptr; }
    QByteArrayView bytes() const
    {
        return { static_cast<const char *>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply) };
    }
    /// The first 32-bit item, when the property has the expected type and format.
    std::optional<uint32_t> firstCardinal(xcb_atom_t type) const
    {
        if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply) < 4)
            return std::nullopt;
        return *static_cast<const uint32_t *>(xcb_get_property_value(reply));
    }
};

PropertyReply fetch(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    return { xcb_get_property_reply(c, cookie, nullptr) };
}

/// The class part of WM_CLASS ("instance\0class\0"), else its instance part.
QString windowClass(const PropertyReply &wmClass)
{
    if (!wmClass || wmClass.reply->format != 8)
        return {};
    const QByteArrayView bytes = wmClass.bytes();
    const qsizetype split = bytes.indexOf('\0');
    const QByteArrayView instance = split < 0 ? bytes : bytes.first(split);
    QByteArrayView cls = split < 0 ? QByteArrayView() : bytes.sliced(split + 1);
    if (const qsizetype end = cls.indexOf('\0'); end >= 0)
        cls = cls.first(end);
    return QString::fromUtf8(cls.isEmpty() ? instance : cls);
}

} // namespace

FrontmostAppProbeX11::FrontmostAppProbeX11(std::shared_ptr<DesktopEntryIndex> index, QByteArray display)
    : m_index(std::move(index))
    , m_display(std::move(display))
{
    m_reconnect.mayTryNow();
    open();
}

FrontmostAppProbeX11::~FrontmostAppProbeX11() = default;

bool FrontmostAppProbeX11::open()
{
    QString error;
    m_x = X11Connection::open(m_display, &error);
    if (!m_x) {
        m_unavailable.report(error + QStringLiteral("; reporting no frontmost application"));
        return false;
    }
    m_unavailable.reset();
    m_activeWindowAtom = m_x->internAtom("_NET_ACTIVE_WINDOW");
    m_pidAtom = m_x->internAtom("_NET_WM_PID");
    m_managerCheckAtom = m_x->internAtom("_NET_SUPPORTING_WM_CHECK");
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_x->get(), m_x->root(), XCB_CW_EVENT_MASK, &events);
    xcb_flush(m_x->get());
    m_lastActivated.reset();
    m_notifier = std::make_unique<QSocketNotifier>(m_x->fd(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { takeEvents(true); });
    return true;
}

void FrontmostAppProbeX11::takeEvents(bool fromSocket)
{
    if (!m_x)
        return;
    bool activeChanged = false;
    while (xcb_generic_event_t *event
        = fromSocket ? xcb_poll_for_event(m_x->get()) : xcb_poll_for_queued_event(m_x->get())) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            activeChanged = activeChanged || change->atom == m_activeWindowAtom;
        }
        std::free(event);
    }
    if (m_x->broken()) {
        m_notifier.reset();
        m_x.reset();
        m_unavailable.report(QStringLiteral("lost the X display; reporting no frontmost application"));
        return;
    }
    if (!activeChanged)
        return;
    const std::optional<signals::FrontmostApp> app = lookUp();
    if (!app || app->bundleId == m_lastActivated)
        return;
    m_lastActivated = app->bundleId;
    if (m_listener)
        m_listener(*app);
}

std::optional<signals::FrontmostApp> FrontmostAppProbeX11::currentFrontmostApp()
{
    std::optional<signals::FrontmostApp> app = lookUp();
    // Events that arrived with the replies are in xcb's queue now, where the socket notifier no
    // longer sees them; they are taken from the event loop.
    tasks::runOnMainThread(this, [this] { takeEvents(false); });
    return app;
}

std::optional<signals::FrontmostApp> FrontmostAppProbeX11::lookUp()
{
    if (!m_x && !(m_reconnect.mayTryNow() && open()))
        return std::nullopt;
    xcb_connection_t *c = m_x->get();
    const auto activeCookie = xcb_get_property(c, 0, m_x->root(), m_activeWindowAtom, XCB_ATOM_WINDOW, 0, 1);
    const auto managerCookie = xcb_get_property(c, 0, m_x->root(), m_managerCheckAtom, XCB_ATOM_WINDOW, 0, 1);
    const PropertyReply active = fetch(c, activeCookie);
    const PropertyReply manager = fetch(c, managerCookie);
    if (m_x->broken()) {
        m_notifier.reset();
        m_x.reset();
        m_unavailable.report(QStringLiteral("lost the X display; reporting no frontmost application"));
        return std::nullopt;
    }
    const std::optional<uint32_t> window = active.firstCardinal(XCB_ATOM_WINDOW);
    // With nothing else to focus, window managers focus a window of their own; that is no application.
    if (!window || *window == XCB_WINDOW_NONE || window == manager.firstCardinal(XCB_ATOM_WINDOW))
        return std::nullopt;

    // Both properties in one round trip; a window that vanished in between gives no replies.
    const auto classCookie = xcb_get_property(c, 0, *window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    const auto pidCookie = xcb_get_property(c, 0, *window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    const PropertyReply wmClass = fetch(c, classCookie);
    const PropertyReply pid = fetch(c, pidCookie);
    const QString cls = windowClass(wmClass);
    if (cls.isEmpty())
        return std::nullopt;

    std::optional<DesktopEntry> entry = m_index->findByWindowClass(cls);
    if (!entry) {
        if (const auto pidValue = pid.firstCardinal(XCB_ATOM_CARDINAL); pidValue && *pidValue > 0)
            entry = desktopEntryOfProcess(*m_index, ProcessInfo::read(static_cast<pid_t>(*pidValue)));
    }
    if (entry)
        return signals::FrontmostApp { entry->id, entry->name };
    return signals::FrontmostApp { cls, cls };
}

} // namespace lumack::platform
