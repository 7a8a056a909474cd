#pragma once

#include "LoopbackHttpServer.h"
#include "signals/Instant.h"
#include "signals/WallClock.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

namespace lumack::test {

/// The auth server of the fake project (`/auth/v1/…`), strict where a client could go wrong:
///
/// - `GET /authorize?provider=google|apple|kakao&redirect_to=…&code_challenge=…&code_challenge_method=s256`
///   answers 302 to `redirect_to?code=<uuid>`, signed in as the auth user; PKCE with S256 only;
/// - `POST /token?grant_type=pkce` `{auth_code, code_verifier}`: the verifier must hash to the
///   challenge (400 bad_code_verifier); a code works once and for five minutes (404
///   flow_state_not_found, 422 flow_state_expired);
/// - `POST /token?grant_type=id_token` `{provider, id_token, nonce}`: only ID tokens of the fake's
///   provider stand-in (`mintIdToken`), whose nonce claim is the SHA-256 hex of the raw nonce;
/// - `POST /token?grant_type=refresh_token` `{refresh_token}`: rotation; sending a used token
///   again ends its whole session (400 refresh_token_already_used), an unknown or revoked one is
///   400 refresh_token_not_found;
/// - `POST /verify` `{type: "magiclink", email, token}`: one-time tokens from `mintOneTimeToken`,
///   each valid once for an hour (403 otp_expired);
/// - `POST /logout?scope=global|local|others` and `GET /user` with the user's bearer token.
///
/// Access tokens are JWTs (HS256 with the fake's secret) with sub, email, exp, session_id, role.
/// Errors use the auth server's current form (`code`, `message`, with the `X-Supabase-Api-Version`
/// header echoed) when the request sends that header, else its older form (`code` = status,
/// `error_code`, `msg`); the ID-token grant answers in the OAuth form (`error`,
/// `error_description`). Main thread only.
class FakeGoTrue
{
public:
    /// What a bearer token is worth to the fake project.
    struct TokenCheck
    {
        enum class Result { Anonymous, User, Expired, Invalid };
        Result result = Result::Invalid;
        std::optional<QUuid> user; ///< for User and Expired
    };

    struct User
    {
        QUuid id;
        QString email;
    };

    static constexpr std::chrono::seconds kDefaultTokenTtl { 3600 };

    explicit FakeGoTrue(signals::WallClock clock);

    /// Who the authorize stand-in, ID tokens and one-time tokens sign in.
    void setAuthUser(const QUuid &id, const QString &email);
    const std::optional<User> &authUser() const { return m_authUser; }
    /// Lifetime of the access tokens issued from now on.
    void setTokenTtl(std::chrono::seconds ttl) { m_tokenTtl = ttl; }
    /// `/verify` answers the user alone, without a session, as a server that confirms a token
    /// without signing anyone in.
    void setVerifyWithoutSession(bool on) { m_verifyWithoutSession = on; }

    /// An ID token of the provider stand-in for the auth user, valid ten minutes, whose nonce claim
    /// is `hashedNonce` (what a client passes to the provider: the SHA-256 hex of its raw nonce).
    QString mintIdToken(const QString &hashedNonce) const;
    /// A one-time (magic link) token for the auth user's e-mail address.
    QString mintOneTimeToken();
    /// Ends every session of `user` on the server (as a sign-out elsewhere would).
    void revokeSessions(const QUuid &user);

    /// A JWT of this fake: User while valid, Expired past its exp, Invalid otherwise.
    TokenCheck checkAccessToken(const QString &token) const;

    /// Answers `request`, whose path below `/auth/v1` is `path` (e.g. "/token").
    HttpResponse handle(const HttpRequest &request, const QString &path, const QString &bearer);

    /// How many refresh grants were answered with a new session.
    int refreshes() const { return m_refreshes; }

private:
    struct Flow
    {
        QString challenge;
        User user;
        signals::Instant created;
    };
    struct Session
    {
        User user;
        QString currentRefresh;
        bool ended = false;
    };
    struct OneTime
    {
        User user;
        signals::Instant created;
    };

    HttpResponse authorize(const HttpRequest &request);
    HttpResponse token(const HttpRequest &request, const QJsonObject &body);
    HttpResponse verify(const HttpRequest &request, const QJsonObject &body);
    HttpResponse logout(const HttpRequest &request, const QString &bearer);
    HttpResponse user(const HttpRequest &request, const QString &bearer);
    /// The session of a bearer token for /user and /logout, or the refusal to answer.
    std::variant<QString, HttpResponse> sessionOfBearer(const HttpRequest &request, const QString &bearer) const;
    HttpResponse newSession(const User &user);
    QJsonObject sessionBody(const QString &sessionId);
    QString accessToken(const QString &sessionId, const User &user) const;

    signals::WallClock m_clock;
    std::optional<User> m_authUser;
    std::chrono::seconds m_tokenTtl = kDefaultTokenTtl;
    bool m_verifyWithoutSession = false;
    QHash<QString, Flow> m_flows; ///< code → flow
    QHash<QString, Session> m_sessions; ///< session id → session
    QHash<QString, QString> m_refreshTokens; ///< every refresh token issued → its session id
    QHash<QString, OneTime> m_oneTimeTokens;
    int m_refreshes = 0;
};

} // namespace lumack::test
