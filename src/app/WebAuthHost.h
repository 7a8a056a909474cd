#pragma once

#include "account/SignInSettings.h"
#include "backend/BackendConfig.h"
#include "platform/linux/SchemeHandlerEntry.h"
#include "platform/linux/UrlHandoffDBus.h"
#include "platform/linux/WebAuthSessionBrowser.h"

#include <QDBusConnection>
#include <QSettings>
#include <QStringList>

#include <memory>

namespace lumack::account {
class AuthCoordinator;
}

namespace lumack::app {

/// The setting holding the Kakao app key; its default is the sign-in flows' own
/// (`account::SignInSettings::kDefaultKakaoAppKey`), so the flows and the scheme handler agree.
inline constexpr QLatin1StringView kKakaoAppKeySetting { "account/kakaoAppKey" };
QString kakaoAppKey(const QSettings &settings);

/// Where the sign-in flows go: the providers' services unless the settings "account/kakaoAuthUrl"
/// or "account/appleAuthUrl" name another origin (a stand-in), and the project of `backend`.
account::SignInSettings signInSettings(const backend::BackendConfig &backend, const QSettings &settings);

/// The URL schemes the sign-in callbacks come back on: "ruvo-mac" and "kakao" followed by the
/// Kakao app key, lower-cased.
QStringList callbackSchemes(const QSettings &settings);

/// Where the running instance takes callback URLs on the session bus; derived from the
/// application's reverse-DNS identifier.
platform::UrlHandoffAddress urlHandoffAddress();

/// The desktop-file id of the application's scheme handler entry.
QString schemeHandlerDesktopFileId();

/// The running instance's side of web sign-in: the browser sessions the sign-in flows open, the
/// session-bus object through which a launched `lumack URL` hands a callback to them, and the
/// desktop entry that makes the desktop launch `lumack URL` for the callback schemes.
/// Main thread; owns everything it made. Sessions must not outlive it.
class WebAuthHost final
{
public:
    struct Options
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        platform::WebAuthSessionsBrowser::Options sessions;
        /// The program the desktop entry launches; empty means this process's executable.
        QString executable;
        QStringList schemes;
        platform::XdgPlaces places = platform::XdgPlaces::fromEnvironment();
        /// The only OS user whose `lumack URL` is heard; this process's user unless a test says
        /// otherwise.
        uid_t allowedUid = ::getuid();
    };

    explicit WebAuthHost(Options options);
    ~WebAuthHost();

    /// Installs and registers the scheme handler entry (unless a package did), then exports the
    /// bus object. Each failure is logged; false when callbacks cannot reach this process (no
    /// bus, or another instance holds the name), the sessions then time out as cancelled.
    bool start();

    platform::WebAuthSessionsBrowser &sessions() { return m_sessions; }

    /// Lets `lumack sign-in` and `lumack sign-out` of the same user change the account through
    /// `coordinator` (the bus object's SignIn and SignOut), and give up a sign-in in progress
    /// (CancelSignIn: every browser session waiting ends as cancelled by the user). Calls after the
    /// coordinator is gone are answered with a failure.
    void serveAccount(account::AuthCoordinator &coordinator);

private:
    Options m_options;
    platform::WebAuthSessionsBrowser m_sessions;
    platform::UrlHandoffServiceDBus m_service;
};

/// `lumack URL`, run by the desktop for a callback URL: hands `url` to the running instance over
/// the session bus. Returns 0 when an instance took it, 1 otherwise (said on `errors`).
int runCallbackUrl(const QUrl &url, QIODevice &errors);

} // namespace lumack::app
