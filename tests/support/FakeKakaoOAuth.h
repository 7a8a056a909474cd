#pragma once

#include "LoopbackHttpServer.h"
#include "signals/WallClock.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace lumack::test {

/// Kakao's OAuth service as a browser and a token client meet it, at Kakao's paths:
///
/// - `GET
/// /oauth/authorize?client_id&redirect_uri&response_type=code&ka&code_challenge&code_challenge_method=S256[&state]`:
///   an unknown `client_id` (KOE101) or a `redirect_uri` other than "kakao<app key>://oauth" (KOE006)
///   is an error page (400, HTML), as Kakao shows it; otherwise 302 to `redirect_uri?code=<code>`,
///   or `redirect_uri?error=<e>&error_description=…` when `setAuthorizeError` says so (and for a
///   missing or non-S256 challenge: invalid_request); either carries the request's `state`, when it
///   has one, back unchanged as a last parameter;
/// - `POST /oauth/token` (form: grant_type=authorization_code, client_id, redirect_uri, code,
///   code_verifier), with a `KA` header: 200 with `access_token`; errors are JSON objects with
///   `error`, `error_description` and `error_code` (a used, unknown or expired code, a verifier that
///   does not hash to the challenge: 400 invalid_grant KOE320; another client: 401 invalid_client
///   KOE101; a missing field or header: 400 invalid_request KOE010).
///
/// Codes work once, for ten minutes. Main thread only.
class FakeKakaoOAuth
{
public:
    static constexpr QLatin1StringView kDefaultAppKey { "3f71c0d9a6b25e84f0c3a9e17b64d52c" };

    explicit FakeKakaoOAuth(signals::WallClock clock);

    void setAppKey(const QString &key) { m_appKey = key; }
    const QString &appKey() const { return m_appKey; }
    /// From now on the authorize page sends the browser back with `error` (none: with a code).
    void setAuthorizeError(std::optional<QString> error) { m_authorizeError = std::move(error); }

    /// Whether `path` is one of this service's.
    static bool serves(const QString &path);
    HttpResponse handle(const HttpRequest &request);

    /// Every access token issued.
    const QSet<QString> &accessTokens() const { return m_accessTokens; }

private:
    struct Grant
    {
        QString challenge;
        signals::Instant created;
    };

    HttpResponse authorize(const HttpRequest &request);
    HttpResponse token(const HttpRequest &request);
    QString redirectUri() const;

    signals::WallClock m_clock;
    QString m_appKey { kDefaultAppKey };
    std::optional<QString> m_authorizeError;
    QHash<QString, Grant> m_grants; ///< code → grant
    QSet<QString> m_accessTokens;
};

} // namespace lumack::test
