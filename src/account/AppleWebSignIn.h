#pragma once

#include "account/SignInSettings.h"

#include <QString>
#include <QUrl>

#include <variant>

// The pieces of the Apple web sign-in: Apple posts its answer to the backend function
// "apple-web-callback", which sends the browser back on the application's scheme with the outcome
// in the URL fragment. The flow itself is AuthCoordinator::signInWithApple. Pure functions apart
// from the random source; any thread.
namespace lumack::account::apple {

/// The 64 characters of random tokens (no upper-case W).
inline constexpr QLatin1StringView kTokenAlphabet {
    "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz-._"
};
/// Length of the raw nonce and of the state.
inline constexpr int kTokenLength = 32;

/// `length` characters of `kTokenAlphabet`, each from one secure random byte (modulo 64, so every
/// character is equally likely).
QString makeRandomToken(int length);
/// SHA-256 of the UTF-8 bytes of `text`, 64 lower-case hexadecimal digits.
QString sha256Hex(const QString &text);
/// Where Apple posts its answer: the project's "/functions/v1/apple-web-callback".
QUrl redirectUri(const SignInSettings &settings);
/// Apple's authorize URL: client_id, redirect_uri, response_type, response_mode, scope, state,
/// nonce, in this order. `hashedNonce` is `sha256Hex` of the raw nonce.
QUrl authorizeUrl(const SignInSettings &settings, const QString &state, const QString &hashedNonce);

/// The only answer the sign-in of `state` accepts: the OAuth redirect "ruvo-mac://oauth/callback"
/// with `state` carried back in its fragment. Any other URL (another attempt's state, no state,
/// the answer in the query) leaves the sign-in waiting for its own.
QUrl expectedCallback(const QString &state);

/// What an answer on the application's scheme says.
struct Silent
{
};
struct Refused
{
    QString message; ///< the Korean text to show
};
struct IdToken
{
    QString token;
};
using CallbackOutcome = std::variant<Silent, Refused, IdToken>;

/// Reads the fragment of `callback` (its query is ignored): an "error" wins (silent when the user
/// cancelled at Apple); then the "state" must equal `sentState` and an "id_token" must be present.
CallbackOutcome readCallback(const QUrl &callback, const QString &sentState);

} // namespace lumack::account::apple
