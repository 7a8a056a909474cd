#include "FakeGoTrue.h"

#include "FakePostgrest.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

namespace lumack::test {

namespace {

using namespace std::chrono_literals;

const QByteArray kAccessSecret = QByteArrayLiteral("fake-supabase-jwt-secret");
const QByteArray kProviderSecret = QByteArrayLiteral("fake-provider-id-token-secret");
const QString kProviderIssuer = QStringLiteral("https://fake-provider.invalid");
constexpr auto kFlowLifetime = 300s;
constexpr auto kOneTimeLifetime = 3600s;
constexpr auto kIdTokenLifetime = 600s;
const QSet<QString> kProviders { QStringLiteral("google"), QStringLiteral("apple"), QStringLiteral("kakao") };

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

qint64 unixSeconds(signals::Instant at)
{
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

QByteArray signature(const QByteArray &signedPart, const QByteArray &secret)
{
    return base64Url(QMessageAuthenticationCode::hash(signedPart, secret, QCryptographicHash::Sha256));
}

QString signJwt(const QJsonObject &claims, const QByteArray &secret)
{
    const QByteArray signedPart = base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    return QString::fromLatin1(signedPart + '.' + signature(signedPart, secret));
}

/// The claims of a JWT signed with `secret`; nothing when it is not one.
std::optional<QJsonObject> verifiedClaims(const QString &token, const QByteArray &secret)
{
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3 || parts[2] != signature(parts[0] + '.' + parts[1], secret))
        return std::nullopt;
    const QJsonDocument claims = QJsonDocument::fromJson(
        QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    if (!claims.isObject())
        return std::nullopt;
    return claims.object();
}

QString randomToken()
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(base64Url(bytes));
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

/// An auth error in the form the request asks for with its API-version header.
HttpResponse authError(const HttpRequest &request, int status, const char *code, const QString &message)
{
    const QByteArray version = request.header("x-supabase-api-version");
    if (version.isEmpty()) {
        const QJsonObject body { { QStringLiteral("code"), status },
            { QStringLiteral("error_code"), QString::fromLatin1(code) }, { QStringLiteral("msg"), message } };
        return jsonResponse(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    const QJsonObject body { { QStringLiteral("code"), QString::fromLatin1(code) },
        { QStringLiteral("message"), message } };
    HttpResponse response = jsonResponse(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    response.headers.emplaceBack("X-Supabase-Api-Version", version);
    return response;
}

HttpResponse oauthError(const char *error, const QString &description)
{
    const QJsonObject body { { QStringLiteral("error"), QString::fromLatin1(error) },
        { QStringLiteral("error_description"), description } };
    return jsonResponse(400, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QJsonObject userJson(const FakeGoTrue::User &user)
{
    return QJsonObject { { QStringLiteral("id"), user.id.toString(QUuid::WithoutBraces) },
        { QStringLiteral("aud"), QStringLiteral("authenticated") },
        { QStringLiteral("role"), QStringLiteral("authenticated") }, { QStringLiteral("email"), user.email } };
}

QString queryValue(const HttpRequest &request, const QString &key)
{
    return formValue(request.rawQuery, key);
}

} // namespace

FakeGoTrue::FakeGoTrue(signals::WallClock clock)
    : m_clock(std::move(clock))
{ }

void FakeGoTrue::setAuthUser(const QUuid &id, const QString &email)
{
    m_authUser = User { id, email };
}

QString FakeGoTrue::mintIdToken(const QString &hashedNonce) const
{
    const qint64 now = unixSeconds(m_clock());
    QJsonObject claims { { QStringLiteral("iss"), kProviderIssuer },
        { QStringLiteral("aud"), QStringLiteral("lumack") }, { QStringLiteral("iat"), now },
        { QStringLiteral("exp"), qint64(now + kIdTokenLifetime.count()) }, { QStringLiteral("nonce"), hashedNonce } };
    if (m_authUser) {
        claims.insert(
            QStringLiteral("sub"), QStringLiteral("provider-") + m_authUser->id.toString(QUuid::WithoutBraces));
        claims.insert(QStringLiteral("email"), m_authUser->email);
    }
    return signJwt(claims, kProviderSecret);
}

QString FakeGoTrue::mintOneTimeToken()
{
    Q_ASSERT(m_authUser);
    // Six digits, like the e-mailed codes; the table guarantees uniqueness among live ones.
    QString token;
    do {
        token = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1'000'000), 6, 10, QLatin1Char('0'));
    } while (m_oneTimeTokens.contains(token));
    m_oneTimeTokens.insert(token, OneTime { *m_authUser, m_clock() });
    return token;
}

void FakeGoTrue::revokeSessions(const QUuid &user)
{
    for (Session &session : m_sessions) {
        if (session.user.id == user)
            session.ended = true;
    }
}

FakeGoTrue::TokenCheck FakeGoTrue::checkAccessToken(const QString &token) const
{
    const std::optional<QJsonObject> claims = verifiedClaims(token, kAccessSecret);
    if (!claims)
        return { TokenCheck::Result::Invalid, std::nullopt };
    const QUuid user = QUuid::fromString(claims->value(QStringLiteral("sub")).toString());
    if (user.isNull())
        return { TokenCheck::Result::Invalid, std::nullopt };
    if (claims->value(QStringLiteral("exp")).toInteger() <= unixSeconds(m_clock()))
        return { TokenCheck::Result::Expired, user };
    return { TokenCheck::Result::User, user };
}

QString FakeGoTrue::accessToken(const QString &sessionId, const User &user) const
{
    const qint64 now = unixSeconds(m_clock());
    return signJwt(
        QJsonObject { { QStringLiteral("sub"), user.id.toString(QUuid::WithoutBraces) },
            { QStringLiteral("email"), user.email }, { QStringLiteral("iat"), now },
            { QStringLiteral("exp"), qint64(now + m_tokenTtl.count()) },
            { QStringLiteral("aud"), QStringLiteral("authenticated") },
            { QStringLiteral("role"), QStringLiteral("authenticated") }, { QStringLiteral("session_id"), sessionId } },
        kAccessSecret);
}

QJsonObject FakeGoTrue::sessionBody(const QString &sessionId)
{
    Session &session = m_sessions[sessionId];
    session.currentRefresh = randomToken();
    m_refreshTokens.insert(session.currentRefresh, sessionId);
    const qint64 now = unixSeconds(m_clock());
    return QJsonObject { { QStringLiteral("access_token"), accessToken(sessionId, session.user) },
        { QStringLiteral("token_type"), QStringLiteral("bearer") },
        { QStringLiteral("expires_in"), qint64(m_tokenTtl.count()) },
        { QStringLiteral("expires_at"), qint64(now + m_tokenTtl.count()) },
        { QStringLiteral("refresh_token"), session.currentRefresh },
        { QStringLiteral("user"), userJson(session.user) } };
}

HttpResponse FakeGoTrue::newSession(const User &user)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_sessions.insert(id, Session { user, {}, false });
    return jsonResponse(200, QJsonDocument(sessionBody(id)).toJson(QJsonDocument::Compact));
}

HttpResponse FakeGoTrue::handle(const HttpRequest &request, const QString &path, const QString &bearer)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (path == u"/authorize" && request.method == "GET")
        return authorize(request);
    if (path == u"/token" && request.method == "POST")
        return token(request, body);
    if (path == u"/verify" && request.method == "POST")
        return verify(request, body);
    if (path == u"/logout" && request.method == "POST")
        return logout(request, bearer);
    if (path == u"/user" && request.method == "GET")
        return user(request, bearer);
    return jsonResponse(404, R"({"message":"no Route matched with those values"})");
}

HttpResponse FakeGoTrue::authorize(const HttpRequest &request)
{
    const QString provider = queryValue(request, QStringLiteral("provider"));
    if (!kProviders.contains(provider))
        return authError(
            request, 400, "validation_failed", QStringLiteral("Unsupported provider: provider is not enabled"));
    const QUrl redirect(queryValue(request, QStringLiteral("redirect_to")), QUrl::StrictMode);
    if (!redirect.isValid() || redirect.scheme().isEmpty())
        return authError(request, 400, "validation_failed", QStringLiteral("redirect_to must be an absolute URL"));
    const QString challenge = queryValue(request, QStringLiteral("code_challenge"));
    const QString method = queryValue(request, QStringLiteral("code_challenge_method"));
    if (challenge.isEmpty() || method.compare(u"s256", Qt::CaseInsensitive) != 0)
        return authError(request, 400, "validation_failed",
            QStringLiteral("PKCE flow requires code_challenge and code_challenge_method s256"));
    if (!m_authUser)
        return authError(request, 500, "unexpected_failure", QStringLiteral("the fake project has no auth user"));

    const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_flows.insert(code, Flow { challenge, *m_authUser, m_clock() });
    QUrl target = redirect;
    QUrlQuery query(target.query());
    query.addQueryItem(QStringLiteral("code"), code);
    target.setQuery(query);
    HttpResponse response { 302, {}, {} };
    response.headers.emplaceBack("Location", target.toEncoded());
    return response;
}

HttpResponse FakeGoTrue::token(const HttpRequest &request, const QJsonObject &body)
{
    const QString grant = queryValue(request, QStringLiteral("grant_type"));
    if (grant == u"pkce") {
        const QString code = body.value(QStringLiteral("auth_code")).toString();
        const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
        if (code.isEmpty() || verifier.isEmpty())
            return authError(request, 400, "validation_failed",
                QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
        const auto flow = m_flows.constFind(code);
        if (flow == m_flows.cend())
            return authError(
                request, 404, "flow_state_not_found", QStringLiteral("invalid flow state, no valid flow state found"));
        const Flow found = *flow;
        m_flows.erase(flow);
        if (m_clock() - found.created > kFlowLifetime)
            return authError(
                request, 422, "flow_state_expired", QStringLiteral("invalid flow state, flow state has expired"));
        const QString challenge
            = QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
        if (challenge != found.challenge)
            return authError(request, 400, "bad_code_verifier",
                QStringLiteral("code challenge does not match previously saved code verifier"));
        return newSession(found.user);
    }
    if (grant == u"id_token") {
        if (!kProviders.contains(body.value(QStringLiteral("provider")).toString()))
            return oauthError("invalid_request", QStringLiteral("Custom OIDC provider not allowed"));
        const std::optional<QJsonObject> claims
            = verifiedClaims(body.value(QStringLiteral("id_token")).toString(), kProviderSecret);
        if (!claims || !m_authUser)
            return oauthError("invalid_request", QStringLiteral("Bad ID token"));
        if (claims->value(QStringLiteral("exp")).toInteger() <= unixSeconds(m_clock()))
            return oauthError("invalid_request", QStringLiteral("ID token has expired"));
        const QString nonce = body.value(QStringLiteral("nonce")).toString();
        const QString claimed = claims->value(QStringLiteral("nonce")).toString();
        if (nonce.isEmpty() != claimed.isEmpty())
            return oauthError("invalid_request",
                QStringLiteral("Passed nonce and nonce in id_token should either both exist or not."));
        if (!nonce.isEmpty() && sha256Hex(nonce) != claimed)
            return oauthError("invalid_request", QStringLiteral("Nonces mismatch"));
        return newSession(*m_authUser);
    }
    if (grant == u"refresh_token") {
        const QString sent = body.value(QStringLiteral("refresh_token")).toString();
        const auto owner = m_refreshTokens.constFind(sent);
        if (owner == m_refreshTokens.cend() || m_sessions.value(*owner).ended)
            return authError(request, 400, "refresh_token_not_found",
                QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        Session &session = m_sessions[*owner];
        if (session.currentRefresh != sent) {
            // A rotated token seen again may be a stolen one: the whole session ends.
            session.ended = true;
            return authError(
                request, 400, "refresh_token_already_used", QStringLiteral("Invalid Refresh Token: Already Used"));
        }
        ++m_refreshes;
        return jsonResponse(200, QJsonDocument(sessionBody(*owner)).toJson(QJsonDocument::Compact));
    }
    return authError(request, 400, "validation_failed", QStringLiteral("unsupported_grant_type"));
}

HttpResponse FakeGoTrue::verify(const HttpRequest &request, const QJsonObject &body)
{
    if (body.value(QStringLiteral("type")).toString() != u"magiclink")
        return authError(request, 400, "validation_failed", QStringLiteral("Verify requires a verification type"));
    const QString token = body.value(QStringLiteral("token")).toString();
    const QString email = body.value(QStringLiteral("email")).toString();
    const auto found = m_oneTimeTokens.constFind(token);
    if (found == m_oneTimeTokens.cend() || found->user.email.compare(email, Qt::CaseInsensitive) != 0
        || m_clock() - found->created > kOneTimeLifetime)
        return authError(request, 403, "otp_expired", QStringLiteral("Token has expired or is invalid"));
    const User user = found->user;
    m_oneTimeTokens.erase(found);
    if (m_verifyWithoutSession)
        return jsonResponse(200, QJsonDocument(userJson(user)).toJson(QJsonDocument::Compact));
    return newSession(user);
}

std::variant<QString, HttpResponse> FakeGoTrue::sessionOfBearer(const HttpRequest &request, const QString &bearer) const
{
    if (bearer.isEmpty())
        return authError(
            request, 401, "no_authorization", QStringLiteral("This endpoint requires a valid Bearer token"));
    const std::optional<QJsonObject> claims = verifiedClaims(bearer, kAccessSecret);
    if (!claims || claims->value(QStringLiteral("exp")).toInteger() <= unixSeconds(m_clock()))
        return authError(request, 403, "bad_jwt",
            QStringLiteral("invalid JWT: unable to parse or verify signature, token is expired or malformed"));
    const QString sessionId = claims->value(QStringLiteral("session_id")).toString();
    if (!m_sessions.contains(sessionId) || m_sessions.value(sessionId).ended)
        return authError(
            request, 403, "session_not_found", QStringLiteral("Session from session_id claim in JWT does not exist"));
    return sessionId;
}

HttpResponse FakeGoTrue::logout(const HttpRequest &request, const QString &bearer)
{
    const auto found = sessionOfBearer(request, bearer);
    if (const HttpResponse *refusal = std::get_if<HttpResponse>(&found))
        return *refusal;
    const QString sessionId = std::get<QString>(found);
    const QString given = queryValue(request, QStringLiteral("scope"));
    const QString scope = given.isEmpty() ? QStringLiteral("global") : given;
    const QUuid user = m_sessions.value(sessionId).user.id;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        const bool isThis = it.key() == sessionId;
        if (it->user.id == user && (scope == u"global" || (scope == u"others") != isThis))
            it->ended = true;
    }
    return HttpResponse { 204, {}, {} };
}

HttpResponse FakeGoTrue::user(const HttpRequest &request, const QString &bearer)
{
    const auto found = sessionOfBearer(request, bearer);
    if (const HttpResponse *refusal = std::get_if<HttpResponse>(&found))
        return *refusal;
    return jsonResponse(
        200, QJsonDocument(userJson(m_sessions.value(std::get<QString>(found)).user)).toJson(QJsonDocument::Compact));
}

} // namespace lumack::test
