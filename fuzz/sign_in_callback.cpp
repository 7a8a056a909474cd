// The callback URLs of the three sign-in providers as they come back on the application's
// scheme. Contract: each reader gives its value (never empty) or its documented refusal: the
// hosted project's OAuth callback an `Invalid` error, Kakao's a `LoginError` (a cancel only for
// "access_denied"), Apple's a message to show, or silence for a cancel at Apple.
#include "FuzzContract.h"

#include "account/AppleWebSignIn.h"
#include "account/KakaoWebLogin.h"
#include "account/SignInErrors.h"
#include "account/SignInMessages.h"
#include "account/UrlParameters.h"
#include "backend/supabase/AuthWire.h"

#include <QUrl>

using namespace lumack;

namespace {

void hostedProject(const QUrl &callback)
{
    const auto read = backend::authwire::codeFromCallback(callback);
    if (const auto *refusal = std::get_if<backend::BackendError>(&read)) {
        // An OAuth error is a refusal; a callback with neither an error nor a code answers no sign-in.
        const bool refused = refusal->kind() == backend::BackendError::Kind::Invalid
            && refusal->description().startsWith(QStringLiteral("The sign-in was refused: ") + refusal->code());
        const bool stray = refusal->kind() == backend::BackendError::Kind::StrayCallback
            && refusal->description() == u"The callback URL carries no code";
        fuzz::require(refused || stray, "a refusal says why", refusal->description());
    } else {
        fuzz::require(!std::get<QString>(read).isEmpty(), "a callback's code is never empty");
    }
    if (const auto error = account::callbackError(callback))
        fuzz::require(!error->isEmpty(), "a callback's error is never empty");
}

void kakao(const QUrl &callback)
{
    try {
        const QString code = account::KakaoWebLogin::codeFromCallback(callback);
        fuzz::require(!code.isEmpty(), "Kakao's code is never empty");
        const auto parameters = account::urlParameters(callback.query(QUrl::FullyEncoded));
        fuzz::require(
            account::firstValue(parameters, QStringLiteral("code")) == code, "Kakao's code is its first code");
    } catch (const account::LoginError &error) {
        const bool cancelled = error.kind() == account::LoginError::Kind::Cancelled;
        fuzz::require(cancelled || !error.code().isEmpty(), "a Kakao refusal carries its code");
        if (cancelled)
            fuzz::require(
                account::firstValue(account::urlParameters(callback.query(QUrl::FullyEncoded)), QStringLiteral("error"))
                    == QStringLiteral("access_denied"),
                "only access_denied is a cancel");
    }
}

void apple(const QUrl &callback)
{
    static const QString sentState = QStringLiteral("st4te");
    const account::apple::CallbackOutcome outcome = account::apple::readCallback(callback, sentState);
    if (const auto *token = std::get_if<account::apple::IdToken>(&outcome)) {
        fuzz::require(!token->token.isEmpty(), "Apple's token is never empty");
        const auto parameters = account::urlParameters(callback.fragment(QUrl::FullyEncoded));
        fuzz::require(account::firstValue(parameters, QStringLiteral("state")) == sentState,
            "Apple's token comes with the state that was sent");
    } else if (const auto *refused = std::get_if<account::apple::Refused>(&outcome)) {
        fuzz::require(!refused->message.isEmpty(), "an Apple refusal has a message");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QUrl callback(QString::fromUtf8(fuzz::bytesOf(data, size)));
    hostedProject(callback);
    kakao(callback);
    apple(callback);
    try {
        const QString token = account::KakaoWebLogin::accessTokenFromAnswer(fuzz::bytesOf(data, size).toByteArray());
        fuzz::require(!token.isEmpty(), "Kakao's access token is never empty");
    } catch (const account::LoginError &error) {
        fuzz::require(error.kind() == account::LoginError::Kind::Kakao && !error.code().isEmpty(),
            "a token answer without a token is a Kakao error with a code");
    }
    return 0;
}
