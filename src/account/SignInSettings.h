#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QUrl>

namespace lumack::account {

/// Where the sign-in flows send the user and what they call themselves there. The defaults are the
/// providers' real services; tests point the URLs at loopback stand-ins. Plain values, copied.
struct SignInSettings
{
    static constexpr QLatin1StringView kDefaultKakaoAuthorizationUrl { "https://kauth.kakao.com" };
    static constexpr QLatin1StringView kDefaultKakaoAppKey { "3f71c0d9a6b25e84f0c3a9e17b64d52c" };
    static constexpr QLatin1StringView kDefaultAppleAuthorizationUrl { "https://appleid.apple.com" };
    static constexpr QLatin1StringView kDefaultAppleServicesId { "app.lumack.signin" };

    /// Origin of Kakao's OAuth service (its /oauth/authorize and /oauth/token).
    QUrl kakaoAuthorizationUrl { kDefaultKakaoAuthorizationUrl };
    /// The Kakao app's key: the `client_id`, and part of the redirect scheme "kakao<key>".
    QString kakaoAppKey { kDefaultKakaoAppKey };
    /// Origin of Apple's web sign-in (its /auth/authorize).
    QUrl appleAuthorizationUrl { kDefaultAppleAuthorizationUrl };
    /// The Services identifier registered with Apple for the web sign-in: the `client_id`.
    QString appleServicesId { kDefaultAppleServicesId };
    /// The backend project's base URL; Apple posts its answer to a function of it. Empty when the
    /// backend is not a hosted project (Apple sign-in then cannot complete).
    QUrl projectUrl;
    /// This application's identifier and version as the providers are told them.
    QString bundleIdentifier;
    QString appVersion;
};

} // namespace lumack::account
