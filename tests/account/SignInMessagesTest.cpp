// The texts a failed sign-in shows, and the reading of the providers' callback URLs.

#include "account/SignInMessages.h"
#include "account/AppleWebSignIn.h"

#include <gtest/gtest.h>

#include <optional>

namespace lumack::account {
namespace {

const QString kWrongLogin = QStringLiteral("이메일이나 비밀번호가 맞지 않아요. 다시 한 번 확인해주세요.");
const QString kRegistered = QStringLiteral("이미 가입된 이메일이에요. 로그인을 시도해주세요.");
const QString kShortPassword = QStringLiteral("비밀번호는 6자 이상이어야 해요.");
const QString kNetwork = QStringLiteral("네트워크 연결을 확인해주세요.");
const QString kRedirectMismatch = QStringLiteral("Mac 앱의 로그인 설정이 아직 안 끝났어요. 잠시 뒤 다시 시도하거나, "
                                                 "같은 계정으로 iPhone 루맥 앱에서 먼저 로그인해주세요.");
const QString kInvalidClient = QStringLiteral("구글/카카오 연동에 문제가 있어요. 운영자에게 문의해주세요.");
const QString kAccessDenied = QStringLiteral("로그인을 취소하셨어요. 다시 시도하시려면 버튼을 눌러주세요.");
const QString kServerError = QStringLiteral("구글/카카오 서버에 일시적 문제가 있어요. 잠시 뒤 다시 시도해주세요.");
const QString kGeneric = QStringLiteral("로그인에 문제가 생겼어요. 잠시 뒤 다시 시도해주세요.");

TEST(FriendlyMessage, FirstMatchingRowWinsInAnyLetterCase)
{
    const struct
    {
        const char *label;
        QString description;
        QString message;
    } cases[] = {
        { "invalid login, mixed case", QStringLiteral("Invalid login credentials"), kWrongLogin },
        { "invalid_credentials code", QStringLiteral("HTTP 400 INVALID_CREDENTIALS"), kWrongLogin },
        { "registered", QStringLiteral("User already registered"), kRegistered },
        { "registered without user", QStringLiteral("Email address is Already Registered"), kRegistered },
        { "short password", QStringLiteral("Password should be at least 6 characters (too SHORT)"), kShortPassword },
        { "password alone", QStringLiteral("Password is wrong"), kGeneric },
        { "lost network connection", QStringLiteral("The network connection was lost."), kNetwork },
        { "offline", QStringLiteral("The Internet connection appears to be OFFLINE."), kNetwork },
        { "connection refused", QStringLiteral("Network error: Connection refused"), kNetwork },
        { "redirect uri mismatch in words", QStringLiteral("Error 400: Redirect URI Mismatch"), kRedirectMismatch },
        { "redirect_uri_mismatch", QStringLiteral("redirect_uri_mismatch"), kRedirectMismatch },
        { "invalid client in words", QStringLiteral("Invalid Client"), kInvalidClient },
        { "access_denied", QStringLiteral("ACCESS_DENIED by user"), kAccessDenied },
        { "invalid login beats network", QStringLiteral("invalid login over network"), kWrongLogin },
        { "network beats oauth code", QStringLiteral("connection reset: access_denied"), kNetwork },
        { "redirect beats invalid client", QStringLiteral("invalid_client redirect_uri_mismatch"), kRedirectMismatch },
        { "server_error is no row 5 code", QStringLiteral("server_error"), kGeneric },
        { "cannot open the window", QStringLiteral("로그인 창을 열지 못했어요. 다시 시도해주세요."), kGeneric },
        { "no callback", QStringLiteral("OAuth callback에 응답이 없어요."), kGeneric },
        { "empty", QString(), kGeneric },
    };
    for (const auto &c : cases)
        EXPECT_EQ(friendlyMessage(c.description), c.message) << c.label;
}

TEST(OAuthErrorMessage, KnownCodesAndVerbatimOthers)
{
    const struct
    {
        QString code;
        QString message;
    } cases[] = {
        { QStringLiteral("redirect_uri_mismatch"), kRedirectMismatch },
        { QStringLiteral("invalid_client"), kInvalidClient },
        { QStringLiteral("access_denied"), kAccessDenied },
        { QStringLiteral("server_error"), kServerError },
        { QStringLiteral("temporarily_unavailable"),
            QStringLiteral("로그인 중 문제가 생겼어요 (temporarily_unavailable). 잠시 뒤 다시 시도해주세요.") },
        { QStringLiteral("Access_Denied"),
            QStringLiteral("로그인 중 문제가 생겼어요 (Access_Denied). 잠시 뒤 다시 시도해주세요.") },
    };
    for (const auto &c : cases)
        EXPECT_EQ(oauthErrorMessage(c.code), c.message) << c.code.toStdString();
}

TEST(CallbackError, QueryBeforeFragment)
{
    const struct
    {
        const char *url;
        std::optional<QString> code;
    } cases[] = {
        { "ruvo-mac://oauth/callback?error=access_denied", QStringLiteral("access_denied") },
        { "ruvo-mac://oauth/callback#error=access_denied&error_description=x", QStringLiteral("access_denied") },
        { "ruvo-mac://oauth/callback?error=server_error#error=access_denied", QStringLiteral("server_error") },
        { "ruvo-mac://oauth/callback?code=abc#error=invalid_client", QStringLiteral("invalid_client") },
        { "ruvo-mac://oauth/callback?error=temporarily%20unavailable", QStringLiteral("temporarily unavailable") },
        { "ruvo-mac://oauth/callback?code=abc", std::nullopt },
        { "ruvo-mac://oauth/callback", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(callbackError(QUrl::fromEncoded(c.url)), c.code) << c.url;
}

TEST(KakaoErrorMessage, SetUpCodeHasItsOwnTextOthersAreShownVerbatim)
{
    EXPECT_EQ(kakaoErrorMessage(QStringLiteral("KOE009")),
        QStringLiteral("카카오 로그인 설정이 아직 끝나지 않았어요. 잠시 뒤 다시 시도해주세요."));
    EXPECT_EQ(kakaoErrorMessage(QStringLiteral("KOE101")),
        QStringLiteral("카카오 로그인에 문제가 생겼어요 (KOE101). 잠시 뒤 다시 시도해주세요."));
    EXPECT_EQ(kakaoErrorMessage(QStringLiteral("koe009")),
        QStringLiteral("카카오 로그인에 문제가 생겼어요 (koe009). 잠시 뒤 다시 시도해주세요."));
}

TEST(AppleCallback, FragmentAloneIsReadAndTheErrorWins)
{
    const QString sent = QStringLiteral("STATE-sent");
    const QString missing = QStringLiteral("Apple 로그인 정보를 받지 못했어요. 다시 시도해주세요.");
    using Outcome = apple::CallbackOutcome;
    const struct
    {
        const char *url;
        Outcome outcome;
    } cases[] = {
        { "ruvo-mac://oauth/callback#id_token=T.1&state=STATE-sent", apple::IdToken { QStringLiteral("T.1") } },
        { "ruvo-mac://oauth/callback#state=STATE-sent&id_token=T.1&id_token=T.2",
            apple::IdToken { QStringLiteral("T.1") } },
        { "ruvo-mac://oauth/callback#error=user_cancelled_authorize&state=STATE-sent", apple::Silent {} },
        { "ruvo-mac://oauth/callback#id_token=T&state=STATE-sent&error=invalid_request",
            apple::Refused {
                QStringLiteral("Apple 로그인에 문제가 생겼어요 (invalid_request). 잠시 뒤 다시 시도해주세요.") } },
        { "ruvo-mac://oauth/callback?id_token=T&state=STATE-sent", apple::Refused { missing } },
        { "ruvo-mac://oauth/callback", apple::Refused { missing } },
        { "ruvo-mac://oauth/callback#id_token=T&state=STATE-other", apple::Refused { missing } },
        { "ruvo-mac://oauth/callback#id_token=T", apple::Refused { missing } },
        { "ruvo-mac://oauth/callback#state=STATE-sent", apple::Refused { missing } },
        { "ruvo-mac://oauth/callback#id_token=&state=STATE-sent", apple::Refused { missing } },
    };
    for (const auto &c : cases) {
        const Outcome outcome = apple::readCallback(QUrl::fromEncoded(c.url), sent);
        ASSERT_EQ(outcome.index(), c.outcome.index()) << c.url;
        if (const auto *token = std::get_if<apple::IdToken>(&outcome)) {
            EXPECT_EQ(token->token, std::get<apple::IdToken>(c.outcome).token) << c.url;
        }
        if (const auto *refused = std::get_if<apple::Refused>(&outcome)) {
            EXPECT_EQ(refused->message, std::get<apple::Refused>(c.outcome).message) << c.url;
        }
    }
}

} // namespace
} // namespace lumack::account
