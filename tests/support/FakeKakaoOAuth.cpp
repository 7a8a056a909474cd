#include "FakeKakaoOAuth.h"

#include "FakePostgrest.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <chrono>

namespace lumack::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kCodeLifetime = 600s;
const QString kAuthorizePath = QStringLiteral("/oauth/authorize");
const QString kTokenPath = QStringLiteral("/oauth/token");

HttpResponse errorPage(const QString &code, const QString &text)
{
    return HttpResponse { 400, { { "Content-Type", "text/html;charset=utf-8" } },
        QStringLiteral("<html><body><h1>%1</h1><p>%2</p></body></html>").arg(code, text).toUtf8() };
}

HttpResponse tokenError(int status, const char *error, const QString &description, const char *code)
{
    const QJsonObject body { { QStringLiteral("error"), QString::fromLatin1(error) },
        { QStringLiteral("error_description"), description },
        { QStringLiteral("error_code"), QString::fromLatin1(code) } };
    return jsonResponse(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

HttpResponse redirectTo(const QString &target, const QList<std::pair<QString, QString>> &items)
{
    QUrl url(target);
    QUrlQuery query;
    for (const auto &[name, value] : items)
        query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return HttpResponse { 302, { { "Location", url.toEncoded() } }, {} };
}

} // namespace

FakeKakaoOAuth::FakeKakaoOAuth(signals::WallClock clock)
    : m_clock(std::move(clock))
{ }

bool FakeKakaoOAuth::serves(const QString &path)
{
    return path == kAuthorizePath || path == kTokenPath;
}

QString FakeKakaoOAuth::redirectUri() const
{
    return QStringLiteral("kakao") + m_appKey + QStringLiteral("://oauth");
}

HttpResponse FakeKakaoOAuth::handle(const HttpRequest &request)
{
    if (request.path == kAuthorizePath && request.method == "GET")
        return authorize(request);
    if (request.path == kTokenPath && request.method == "POST")
        return token(request);
    return HttpResponse { 405, { { "Content-Type", "text/plain" } }, "Method Not Allowed" };
}

HttpResponse FakeKakaoOAuth::authorize(const HttpRequest &request)
{
    const auto value = [&request](const char *key) { return formValue(request.rawQuery, QString::fromLatin1(key)); };
    if (value("client_id") != m_appKey)
        return errorPage(
            QStringLiteral("KOE101"), QStringLiteral("잘못된 앱 키 타입을 사용하거나 앱 키에 오타가 있을 경우"));
    const QString redirect = value("redirect_uri");
    if (redirect != redirectUri())
        return errorPage(QStringLiteral("KOE006"), QStringLiteral("등록되지 않은 리다이렉트 URI"));
    // The state, when the request has one, comes back unchanged beside the code or the error.
    const QString state = value("state");
    const auto withState = [&state](QList<std::pair<QString, QString>> items) {
        if (!state.isEmpty())
            items.append({ QStringLiteral("state"), state });
        return items;
    };
    if (value("response_type") != u"code" || value("code_challenge").isEmpty()
        || value("code_challenge_method") != u"S256")
        return redirectTo(redirect,
            withState({ { QStringLiteral("error"), QStringLiteral("invalid_request") },
                { QStringLiteral("error_description"),
                    QStringLiteral("response_type code with an S256 challenge required") } }));
    if (m_authorizeError)
        return redirectTo(redirect,
            withState({ { QStringLiteral("error"), *m_authorizeError },
                { QStringLiteral("error_description"), QStringLiteral("refused by the stand-in") } }));
    const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_grants.insert(code, Grant { value("code_challenge"), m_clock() });
    return redirectTo(redirect, withState({ { QStringLiteral("code"), code } }));
}

HttpResponse FakeKakaoOAuth::token(const HttpRequest &request)
{
    const QByteArray &form = request.body;
    const auto value = [&form](const char *key) { return formValue(form, QString::fromLatin1(key)); };
    if (!request.header("content-type").startsWith("application/x-www-form-urlencoded")
        || request.header("ka").isEmpty())
        return tokenError(
            400, "invalid_request", QStringLiteral("a form body and the KA header are required"), "KOE010");
    if (value("grant_type") != u"authorization_code" || value("code").isEmpty() || value("code_verifier").isEmpty())
        return tokenError(
            400, "invalid_request", QStringLiteral("grant_type, code and code_verifier are required"), "KOE010");
    if (value("client_id") != m_appKey)
        return tokenError(401, "invalid_client", QStringLiteral("Bad client credentials"), "KOE101");
    const auto grant = m_grants.constFind(value("code"));
    if (grant == m_grants.cend() || value("redirect_uri") != redirectUri())
        return tokenError(
            400, "invalid_grant", QStringLiteral("authorization code not found for code=") + value("code"), "KOE320");
    const Grant found = *grant;
    m_grants.erase(grant);
    const QString challenge
        = QString::fromLatin1(QCryptographicHash::hash(value("code_verifier").toUtf8(), QCryptographicHash::Sha256)
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    if (m_clock() - found.created > kCodeLifetime || challenge != found.challenge)
        return tokenError(400, "invalid_grant", QStringLiteral("invalid code_verifier or expired code"), "KOE320");
    const QString accessToken = QStringLiteral("kakao-at-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_accessTokens.insert(accessToken);
    const QJsonObject body { { QStringLiteral("access_token"), accessToken },
        { QStringLiteral("token_type"), QStringLiteral("bearer") },
        { QStringLiteral("refresh_token"), QUuid::createUuid().toString(QUuid::WithoutBraces) },
        { QStringLiteral("expires_in"), 21599 }, { QStringLiteral("scope"), QStringLiteral("account_email") },
        { QStringLiteral("refresh_token_expires_in"), 5183999 } };
    return jsonResponse(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

} // namespace lumack::test
