#pragma once

#include "platform/WebSignIn.h"
#include "platform/linux/dbus/UrlHandoffDBus.h"
#include "platform/linux/desktop/SchemeHandlerEntry.h"
#include "platform/linux/desktop/WebAuthSessionBrowser.h"

#include <QDBusConnection>

#include <sys/types.h>
#include <unistd.h>

namespace lumack::platform {

/// Web sign-in on a freedesktop desktop: pages in the default browser, an `x-scheme-handler`
/// desktop entry that makes the desktop launch `lumack URL` for the callback schemes, and a
/// session-bus object through which that launched process hands the URL over.
/// Main thread; owns everything it made. Sessions must not outlive it.
class WebSignInHostLinux final : public WebSignInHost
{
public:
    /// Where the host meets the desktop; the user's own unless a test names private ones.
    struct Desktop
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        XdgPlaces places = XdgPlaces::fromEnvironment();
        /// The only OS user whose requests are heard.
        uid_t allowedUid = ::getuid();
    };

    /// On the user's own session bus and XDG folders, heard from this process's user.
    explicit WebSignInHostLinux(Options options);
    WebSignInHostLinux(Options options, Desktop desktop);
    ~WebSignInHostLinux() override;

    bool start() override;
    WebAuthSessionsBrowser &sessions() override { return m_sessions; }
    int cancelSignIns() override { return m_sessions.cancelAll(); }
    void setAccountHandler(AccountHandler handler) override;

    /// The desktop-file id of the scheme handler entry of `applicationId`.
    static QString desktopFileId(const QString &applicationId);

private:
    Options m_options;
    Desktop m_desktop;
    WebAuthSessionsBrowser m_sessions;
    UrlHandoffServiceDBus m_service;
};

} // namespace lumack::platform
