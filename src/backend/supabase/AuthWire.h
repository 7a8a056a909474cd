#pragma once

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "signals/Instant.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

// The auth server's JSON as this client reads and keeps it, and the PKCE values of an OAuth
// sign-in. Nothing here logs; callers never put the values it handles into messages.
namespace lumack::backend::authwire {

/// The user of a user object (`id` must be a UUID; `email` may be absent or empty).
std::optional<AuthUser> userFrom(const QJsonObject &user);

/// The session of an answer body. It is one only when `access_token`, `refresh_token` and
/// `expires_in` are all present, `expires_in` is a whole number of seconds from 0 to 366 days, and
/// its `user` is a user. The expiry is `now` (the local receipt time) + `expires_in`: the server's
/// `expires_at` is an instant of the server's clock, which the local clock may be hours apart from,
/// so it is not read.
std::optional<AuthSession> sessionFrom(const QJsonObject &body, signals::Instant now);

/// The authorization code an OAuth callback URL carries in its query, or why it carries none: an
/// OAuth error in the query or else the fragment (read as a query; "+" is a space) is a refusal
/// of kind `Invalid` whose code is its `error_code`, else its `error`; a callback without either
/// and without a non-empty `code` is a `StrayCallback`: no answer to the sign-in pending.
std::variant<QString, BackendError> codeFromCallback(const QUrl &callback);

/// A fresh PKCE code verifier: 64 characters of the unreserved URL alphabet, from the system's
/// secure random source.
QString newCodeVerifier();
/// The S256 challenge of `verifier`: Base64url of its SHA-256, without padding.
QString codeChallenge(const QString &verifier);

/// What a client keeps between runs: the session, and the code verifier of an OAuth sign-in that
/// was begun but not yet completed (so that a restart between the browser and the callback still
/// completes it).
struct StoredAuth
{
    std::optional<AuthSession> session;
    QString codeVerifier; ///< empty: no sign-in pending

    bool isEmpty() const { return !session && codeVerifier.isEmpty(); }
    friend bool operator==(const StoredAuth &, const StoredAuth &) = default;
};

/// The stored form of `stored` for the project at `project`.
QByteArray encodeStored(const StoredAuth &stored, const QUrl &project);

struct DecodedStored
{
    StoredAuth stored;
    QString problem; ///< why the bytes could not be used; empty when they could
};

/// Reads what `encodeStored` wrote. Bytes that do not parse, that belong to another project, or
/// whose session is incomplete or expires outside the years 1970 to 9999, give an empty
/// `StoredAuth` and a problem (which never quotes the bytes).
DecodedStored decodeStored(const QByteArray &bytes, const QUrl &project);

} // namespace lumack::backend::authwire
