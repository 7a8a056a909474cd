#include "account/KakaoWebLogin.h"

#include "account/AppleWebSignIn.h"
#include "account/SignInErrors.h"
#include "account/SignInMessages.h"
#include "account/UrlParameters.h"
#include "account/WebAuthWatch.h"
#include "backend/EndpointUrl.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <array>

namespace lumack::account {

namespace {

/// The domain of the error raised when the authorize page cannot be shown.
constexpr QLatin1StringView kErrorDomain { "KakaoWebLogin" };
constexpr int kCannotStartCode = -2;

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

KakaoWebLogin::KakaoWebLogin(WebAuthSessions &sessions, FormPoster &poster, SignInSettings settings, QObject *parent)
    : QObject(parent)
    , m_sessions(sessions)
    , m_poster(poster)
    , m_settings(std::move(settings))
{ }

QCoro::Task<QString> KakaoWebLogin::signIn()
{
    const QString verifier = makeCodeVerifier();
    const QString code = co_await authorize(codeChallenge(verifier));
    co_return co_await exchangeCode(code, verifier);
}

QCoro::Task<QString> KakaoWebLogin::authorize(QString codeChallenge)
{
    const QString state = apple::makeRandomToken(apple::kTokenLength);
    std::unique_ptr<WebAuthSession> session
        = m_sessions.create(authorizeUrl(codeChallenge, state), expectedCallback(state));
    if (!session)
        throw WebAuthError(QString(kErrorDomain), kCannotStartCode, messages::kCannotOpenWindow);
    const WebAuthWatch watch(*session);
    // A session shown by an earlier sign-in is replaced, not cancelled: its own flow still ends.
    m_session = session.get();
    if (!session->start()) {
        m_session = nullptr;
        throw WebAuthError(QString(kErrorDomain), kCannotStartCode, messages::kCannotOpenWindow);
    }
    QPointer<KakaoWebLogin> self(this);
    const WebAuthEnding ending = co_await watch.ended();
    if (!self)
        throw LoginError::cancelled();
    if (m_session == session.get())
        m_session = nullptr;
    if (ending.callback)
        co_return codeFromCallback(*ending.callback);
    if (ending.failure)
        throw WebAuthError::fromFailure(*ending.failure);
    throw LoginError::cancelled();
}

QCoro::Task<QString> KakaoWebLogin::exchangeCode(QString code, QString verifier)
{
    QPointer<KakaoWebLogin> self(this);
    const FormAnswer answer = co_await m_poster.post(tokenRequest(code, verifier));
    if (!self)
        throw LoginError::cancelled();
    co_return accessTokenFromAnswer(answer.body);
}

void KakaoWebLogin::cancel()
{
    if (const QPointer<WebAuthSession> shown = std::exchange(m_session, nullptr))
        shown->cancel();
}

QString KakaoWebLogin::redirectUri() const
{
    return callbackScheme() + QStringLiteral("://oauth");
}

QString KakaoWebLogin::callbackScheme() const
{
    return QStringLiteral("kakao") + m_settings.kakaoAppKey;
}

QUrl KakaoWebLogin::expectedCallback(const QString &state) const
{
    QUrl url(redirectUri());
    url.setQuery(encodeQuery({ { QStringLiteral("state"), state } }), QUrl::StrictMode);
    return url;
}

QUrl KakaoWebLogin::authorizeUrl(const QString &codeChallenge, const QString &state) const
{
    QUrl url = backend::endpointUrl(m_settings.kakaoAuthorizationUrl, QStringLiteral("/oauth/authorize"));
    url.setQuery(encodeQuery({
                     { QStringLiteral("client_id"), m_settings.kakaoAppKey },
                     { QStringLiteral("redirect_uri"), redirectUri() },
                     { QStringLiteral("response_type"), QStringLiteral("code") },
                     { QStringLiteral("ka"), kaHeaderValue() },
                     { QStringLiteral("code_challenge"), codeChallenge },
                     { QStringLiteral("code_challenge_method"), QStringLiteral("S256") },
                     { QStringLiteral("state"), state },
                 }),
        QUrl::StrictMode);
    return url;
}

FormPost KakaoWebLogin::tokenRequest(const QString &code, const QString &verifier) const
{
    FormPost request;
    request.url = backend::endpointUrl(m_settings.kakaoAuthorizationUrl, QStringLiteral("/oauth/token"));
    request.headers = {
        { "Content-Type", "application/x-www-form-urlencoded;charset=utf-8" },
        { "KA", kaHeaderValue().toUtf8() },
    };
    request.body = encodeQuery({
                                   { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
                                   { QStringLiteral("client_id"), m_settings.kakaoAppKey },
                                   { QStringLiteral("redirect_uri"), redirectUri() },
                                   { QStringLiteral("code"), code },
                                   { QStringLiteral("code_verifier"), verifier },
                                   { QStringLiteral("ios_bundle_id"), m_settings.bundleIdentifier },
                               })
                       .toUtf8();
    request.timeout = kTokenTimeout;
    return request;
}

QString KakaoWebLogin::kaHeaderValue() const
{
    return kaHeaderValue(QSysInfo::kernelVersion(), m_settings.bundleIdentifier, m_settings.appVersion);
}

QString KakaoWebLogin::makeCodeVerifier()
{
    std::array<quint32, 8> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base64Url(QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)));
}

QString KakaoWebLogin::codeChallenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString KakaoWebLogin::kaHeaderValue(
    const QString &kernelVersion, const QString &bundleIdentifier, const QString &appVersion)
{
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?"));
    const QRegularExpressionMatch match = numbers.match(kernelVersion);
    const auto number = [&match](int group) {
        const QString text = match.captured(group);
        return text.isEmpty() ? QStringLiteral("0") : QString::number(text.toULongLong());
    };
    return QStringLiteral("sdk/2.27.2 sdk_type/swift os/linux-") + number(1) + u'.' + number(2)
        + QStringLiteral(" lang/ko-KR res/_ device/Mac origin/") + bundleIdentifier + QStringLiteral(" app_ver/")
        + appVersion + QStringLiteral(" module_type/");
}

QString KakaoWebLogin::codeFromCallback(const QUrl &callback)
{
    const QList<UrlParameter> parameters = urlParameters(callback.query(QUrl::FullyEncoded));
    for (const UrlParameter &parameter : parameters) {
        if (parameter.name == u"code") {
            if (parameter.value && !parameter.value->isEmpty())
                return *parameter.value;
            break;
        }
    }
    const QString error = firstValue(parameters, QStringLiteral("error")).value_or(QStringLiteral("unknown"));
    if (error == u"access_denied")
        throw LoginError::cancelled();
    throw LoginError::kakao(error);
}

QString KakaoWebLogin::accessTokenFromAnswer(const QByteArray &body)
{
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    // An empty text is no token and no code: the person would see "()" for the error.
    if (const QString token = answer.value(QStringLiteral("access_token")).toString(); !token.isEmpty())
        return token;
    for (const QString &key : { QStringLiteral("error_code"), QStringLiteral("error") }) {
        if (const QString code = answer.value(key).toString(); !code.isEmpty())
            throw LoginError::kakao(code);
    }
    throw LoginError::kakao(QStringLiteral("unknown"));
}

} // namespace lumack::account
