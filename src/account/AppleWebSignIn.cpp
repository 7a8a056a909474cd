#include "account/AppleWebSignIn.h"

#include "account/SignInMessages.h"
#include "account/UrlParameters.h"
#include "backend/EndpointUrl.h"
#include "signals/WireIdentifiers.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace lumack::account::apple {

static_assert(kTokenAlphabet.size() == 64);

QString makeRandomToken(int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &byte : bytes)
        byte = static_cast<char>(random->bounded(256));
    QString token;
    token.reserve(length);
    for (const char byte : std::as_const(bytes))
        token += kTokenAlphabet.at(static_cast<unsigned char>(byte) % kTokenAlphabet.size());
    return token;
}

QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QUrl redirectUri(const SignInSettings &settings)
{
    return backend::endpointUrl(
        settings.projectUrl, QStringLiteral("/functions/v1/") + signals::wire::kAppleWebCallbackFunction);
}

QUrl authorizeUrl(const SignInSettings &settings, const QString &state, const QString &hashedNonce)
{
    QUrl url = backend::endpointUrl(settings.appleAuthorizationUrl, QStringLiteral("/auth/authorize"));
    url.setQuery(encodeQuery({
                     { QStringLiteral("client_id"), settings.appleServicesId },
                     { QStringLiteral("redirect_uri"), redirectUri(settings).toString(QUrl::FullyEncoded) },
                     { QStringLiteral("response_type"), QStringLiteral("code id_token") },
                     { QStringLiteral("response_mode"), QStringLiteral("form_post") },
                     { QStringLiteral("scope"), QStringLiteral("name email") },
                     { QStringLiteral("state"), state },
                     { QStringLiteral("nonce"), hashedNonce },
                 }),
        QUrl::StrictMode);
    return url;
}

QUrl expectedCallback(const QString &state)
{
    QUrl url { QString(signals::wire::kOAuthRedirectUrl) };
    url.setFragment(encodeQuery({ { QStringLiteral("state"), state } }), QUrl::StrictMode);
    return url;
}

CallbackOutcome readCallback(const QUrl &callback, const QString &sentState)
{
    const QList<UrlParameter> parameters
        = callback.hasFragment() ? urlParameters(callback.fragment(QUrl::FullyEncoded)) : QList<UrlParameter> {};
    if (const std::optional<QString> error = firstValue(parameters, QStringLiteral("error"))) {
        if (*error == u"user_cancelled_authorize")
            return Silent {};
        return Refused { messages::appleError(*error) };
    }
    const std::optional<QString> state = firstValue(parameters, QStringLiteral("state"));
    const std::optional<QString> idToken = firstValue(parameters, QStringLiteral("id_token"));
    if (!state || *state != sentState || !idToken)
        return Refused { messages::kAppleMissingAnswer };
    return IdToken { *idToken };
}

} // namespace lumack::account::apple
