#pragma once

#include "account/SignInSettings.h"
#include "backend/BackendConfig.h"
#include "platform/PlatformServices.h"

#include <QSettings>
#include <QStringList>

namespace lumack::account {
class AuthCoordinator;
}

namespace lumack::app {

/// The setting holding the Kakao app key; its default is the sign-in flows' own
/// (`account::SignInSettings::kDefaultKakaoAppKey`), so the flows and the scheme handler agree.
/// The key becomes a URL scheme in desktop files and the desktop's handler list, so only the key's
/// own form is taken: 32 hexadecimal digits.
inline constexpr QLatin1StringView kKakaoAppKeySetting { "account/kakaoAppKey" };
/// The configured key, or the default when none is set. An unusable key (`kakaoAppKeyProblem`) is
/// never returned: the default stands in for it, and the entry points refuse to start with it.
QString kakaoAppKey(const QSettings &settings);
/// Why the configured Kakao app key cannot be used, in one line naming the setting; empty when it
/// can (or none is set).
QString kakaoAppKeyProblem(const QSettings &settings);

/// The first problem of the configuration that keeps the program from running: the backend's
/// (`BackendConfig::problem`), else the Kakao app key's; empty when there is none.
QString configurationProblem(const backend::BackendConfig &backend, const QSettings &settings);

/// Where the sign-in flows go: the providers' services unless the settings "account/kakaoAuthUrl"
/// or "account/appleAuthUrl" name another origin (a stand-in), and the project of `backend`.
account::SignInSettings signInSettings(const backend::BackendConfig &backend, const QSettings &settings);

/// The URL schemes the sign-in callbacks come back on: "ruvo-mac" and "kakao" followed by the
/// Kakao app key, lower-cased.
QStringList callbackSchemes(const QSettings &settings);

/// The web sign-in host's options for this application: its identifier and name, and the callback
/// schemes of `settings`; the executable, the session timeout and the browser are left as the
/// host's defaults.
platform::WebSignInHost::Options webSignInOptions(const QSettings &settings);

/// Lets `lumack sign-in` and `lumack sign-out` of the same user change the account through
/// `coordinator`, and give up a sign-in in progress (every browser session of `host` waiting ends
/// as cancelled by the user). Requests after the coordinator is gone are answered with a failure.
/// Main thread; the handler is kept by `host`.
void serveAccount(platform::WebSignInHost &host, account::AuthCoordinator &coordinator);

} // namespace lumack::app
