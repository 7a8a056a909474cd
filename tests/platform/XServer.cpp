#include "XServer.h"

#include "ChildProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <xcb/screensaver.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace lumack::test {
namespace {

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    auto *reply
        = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t { XCB_ATOM_NONE };
    std::free(reply);
    return atom;
}

xcb_window_t windowProperty(xcb_connection_t *c, xcb_window_t window, const char *name)
{
    auto *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, internAtom(c, name), XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t value = XCB_WINDOW_NONE;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

xcb_window_t rootOf(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

QProcessEnvironment environmentFor(const QByteArray &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    return environment;
}

} // namespace

XServer::XServer(QStringList xvfbExtraArgs)
{
    // -displayfd makes the server pick a free display number and print it once it accepts clients.
    const QByteArray number = startAndReadFirstLine(m_xvfb, QStringLiteral("Xvfb"),
        QStringList { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24") }
            + xvfbExtraArgs,
        &m_error);
    if (number.isEmpty())
        return;
    const QByteArray display = ':' + number;
    m_windowManager.setProcessEnvironment(environmentFor(display));
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithThisProcess(m_windowManager);
    m_windowManager.start(QStringLiteral("openbox"), {});
    if (!m_windowManager.waitForStarted(5000)) {
        m_error = QStringLiteral("openbox did not start: ") + m_windowManager.errorString();
        return;
    }
    m_display = display;
    if (!waitForWindowManager()) {
        m_error = QStringLiteral("openbox did not take over the display");
        m_display.clear();
    }
}

XServer::~XServer()
{
    stop();
}

void XServer::stop()
{
    endProcess(m_windowManager);
    endProcess(m_xvfb);
}

bool XServer::waitForWindowManager()
{
    xcb_connection_t *c = xcb_connect(m_display.constData(), nullptr);
    const bool ready = !xcb_connection_has_error(c)
        && eventually([&] { return windowProperty(c, rootOf(c), "_NET_SUPPORTING_WM_CHECK") != XCB_WINDOW_NONE; });
    xcb_disconnect(c);
    return ready;
}

bool XServer::xdotool(const QStringList &args)
{
    QProcess tool;
    tool.setProcessEnvironment(environmentFor(m_display));
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("xdotool"), args);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

std::unique_ptr<QProcess> XServer::startXdotool(const QStringList &args)
{
    auto tool = std::make_unique<QProcess>();
    tool->setProcessEnvironment(environmentFor(m_display));
    tool->setProcessChannelMode(QProcess::ForwardedChannels);
    tool->start(QStringLiteral("xdotool"), args);
    tool->waitForStarted();
    return tool;
}

double XServer::serverIdleSeconds() const
{
    xcb_connection_t *c = xcb_connect(m_display.constData(), nullptr);
    double seconds = -1;
    if (!xcb_connection_has_error(c)) {
        auto *info = xcb_screensaver_query_info_reply(c, xcb_screensaver_query_info(c, rootOf(c)), nullptr);
        if (info)
            seconds = info->ms_since_user_input / 1000.0;
        std::free(info);
    }
    xcb_disconnect(c);
    return seconds;
}

bool XServer::resetScreenSaver() const
{
    xcb_connection_t *c = xcb_connect(m_display.constData(), nullptr);
    bool done = false;
    if (!xcb_connection_has_error(c)) {
        xcb_generic_error_t *error = xcb_request_check(c, xcb_force_screen_saver_checked(c, XCB_SCREEN_SAVER_RESET));
        done = error == nullptr;
        std::free(error);
    }
    xcb_disconnect(c);
    return done;
}

TestWindow::TestWindow(const QByteArray &display, const QByteArray &wmClass, bool setPid)
{
    m_connection = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const xcb_window_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    if (!wmClass.isEmpty())
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
            static_cast<uint32_t>(wmClass.size()), wmClass.constData());
    if (setPid) {
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, internAtom(m_connection, "_NET_WM_PID"),
            XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
    m_window = window;
}

TestWindow::~TestWindow()
{
    if (m_window != XCB_WINDOW_NONE) {
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }
    xcb_disconnect(m_connection);
}

xcb_window_t activeWindow(const QByteArray &display)
{
    xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
    const xcb_window_t window = xcb_connection_has_error(c) ? xcb_window_t { XCB_WINDOW_NONE }
                                                            : windowProperty(c, rootOf(c), "_NET_ACTIVE_WINDOW");
    xcb_disconnect(c);
    return window;
}

bool eventually(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

} // namespace lumack::test
