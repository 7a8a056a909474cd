#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

namespace lumack::test {

/// A private X server for one test process: Xvfb on a display number it picks itself, with the
/// openbox window manager running on it, both ended when the object goes. `xdotool` drives input.
class XServer
{
public:
    /// `xvfbExtraArgs` lets a test switch extensions off ("-extension", "XInputExtension").
    /// On failure `error()` says why and `display()` is empty.
    explicit XServer(QStringList xvfbExtraArgs = {});
    ~XServer();

    const QByteArray &display() const { return m_display; }
    const QString &error() const { return m_error; }

    /// Ends the window manager and the server, as a crash or a logout would.
    void stop();

    /// Runs xdotool with `args` against this display and waits for it; false when it failed.
    bool xdotool(const QStringList &args);
    /// Starts xdotool with `args` and returns at once; the process is killed when the object goes.
    std::unique_ptr<QProcess> startXdotool(const QStringList &args);

    /// The server's own MIT-SCREEN-SAVER idle time in seconds; negative when it cannot be read.
    double serverIdleSeconds() const;
    /// Asks the server to reset its screen saver, as `xset s reset` and video players do, and
    /// waits until it has done so; false when the request failed.
    bool resetScreenSaver() const;

private:
    bool waitForWindowManager();

    QProcess m_xvfb;
    QProcess m_windowManager;
    QByteArray m_display;
    QString m_error;
};

/// A small top-level window of this process on an X display, with the properties the frontmost
/// probe reads. The window manager gives it the focus when it is mapped.
class TestWindow
{
public:
    /// `wmClass` is the raw WM_CLASS value ("instance\0Class\0"); empty leaves the property unset.
    TestWindow(const QByteArray &display, const QByteArray &wmClass, bool setPid = true);
    ~TestWindow();

    bool ok() const { return m_window != XCB_WINDOW_NONE; }
    xcb_window_t id() const { return m_window; }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

/// The window the window manager marks active on `display` (XCB_WINDOW_NONE when none).
xcb_window_t activeWindow(const QByteArray &display);

/// Polls `condition` every 20 ms, processing Qt events, until it holds or `timeoutMs` passes.
bool eventually(const std::function<bool()> &condition, int timeoutMs = 5000);

} // namespace lumack::test
