// The values the Kakao and Apple flows compute and send: PKCE, random tokens, digests, the
// authorize URLs, the token request, and the reading of Kakao's answers.

#include "account/AppleWebSignIn.h"
#include "account/KakaoWebLogin.h"
#include "account/SignInErrors.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace lumack::account {
namespace {

std::string str(const QString &text)
{
    return text.toStdString();
}

class NoSessions final : public WebAuthSessions
{
public:
    std::unique_ptr<WebAuthSession> create(QUrl, QUrl) override { return nullptr; }
};

class NoPoster final : public FormPoster
{
public:
    QCoro::Task<FormAnswer> post(FormPost) override { co_return FormAnswer {}; }
};

SignInSettings settings()
{
    SignInSettings values;
    values.projectUrl = QUrl(QStringLiteral("https://project.example.co/"));
    values.bundleIdentifier = QStringLiteral("app.lumack.desktop");
    values.appVersion = QStringLiteral("1.4.0");
    return values;
}

TEST(Pkce, VerifierAndChallengeAreUnpaddedBase64UrlOfTheRightLength)
{
    static const QRegularExpression base64Url(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString verifier = KakaoWebLogin::makeCodeVerifier();
        EXPECT_TRUE(base64Url.match(verifier).hasMatch()) << str(verifier);
        EXPECT_TRUE(base64Url.match(KakaoWebLogin::codeChallenge(verifier)).hasMatch());
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 50) << "verifiers repeat";
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier)
{
    // The worked example of RFC 7636, appendix B.
    EXPECT_EQ(KakaoWebLogin::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(KakaoDescriptor, NamesTheKernelsMajorAndMinorVersion)
{
    const struct
    {
        const char *kernel;
        const char *os;
    } cases[] = {
        { "6.1.0-18-amd64", "linux-6.1" },
        { "6.10.3", "linux-6.10" },
        { "5.4", "linux-5.4" },
        { "6", "linux-6.0" },
        { "", "linux-0.0" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(str(KakaoWebLogin::kaHeaderValue(
                      QString::fromLatin1(c.kernel), QStringLiteral("app.lumack.desktop"), QStringLiteral("1.4.0"))),
            std::string("sdk/2.27.2 sdk_type/swift os/") + c.os
                + " lang/ko-KR res/_ device/Mac origin/app.lumack.desktop app_ver/1.4.0 module_type/")
            << c.kernel;
    }
    EXPECT_EQ(str(KakaoWebLogin::kaHeaderValue(QStringLiteral("6.1.0"), {}, {})),
        "sdk/2.27.2 sdk_type/swift os/linux-6.1 lang/ko-KR res/_ device/Mac origin/ app_ver/ module_type/");
}

TEST(KakaoRequests, AuthorizeUrlCarriesTheSevenParametersInOrder)
{
    NoSessions sessions;
    NoPoster poster;
    const KakaoWebLogin login(sessions, poster, settings());
    const QString ka = KakaoWebLogin::kaHeaderValue(
        QSysInfo::kernelVersion(), QStringLiteral("app.lumack.desktop"), QStringLiteral("1.4.0"))
                           .replace(u' ', QStringLiteral("%20"));
    EXPECT_EQ(
        str(QString::fromLatin1(login.authorizeUrl(QStringLiteral("CH-_1"), QStringLiteral("st.A-_")).toEncoded())),
        str(QStringLiteral("https://kauth.kakao.com/oauth/authorize?client_id=3f71c0d9a6b25e84f0c3a9e17b64d52c"
                           "&redirect_uri=kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth&response_type=code&ka=")
            + ka + QStringLiteral("&code_challenge=CH-_1&code_challenge_method=S256&state=st.A-_")));
    EXPECT_EQ(str(login.callbackScheme()), "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c");
    EXPECT_EQ(str(login.expectedCallback(QStringLiteral("st.A-_")).toString()),
        "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?state=st.A-_");
}

// What a flow sent and expects back decides, beside the redirect itself, which URL reaches it.
TEST(CallbackMatch, OnlyTheRegisteredRedirectCarryingBackWhatTheFlowSent)
{
    const QUrl kakao(QStringLiteral("kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?state=S1"));
    const QUrl apple = apple::expectedCallback(QStringLiteral("S2"));
    const QUrl google(QStringLiteral("ruvo-mac://oauth/callback"));
    const struct
    {
        const char *url;
        const QUrl &expected;
        bool taken;
    } cases[] = {
        { "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?code=c&state=S1", kakao, true },
        { "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?error=access_denied&state=S1", kakao, true },
        { "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?code=c", kakao, false },
        { "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?code=c&state=S0", kakao, false },
        { "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?state=S0&state=S1&code=c", kakao, false },
        { "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?code=c&state=S1x", kakao, false },
        { "kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth#code=c&state=S1", kakao, false },
        { "ruvo-mac://oauth/callback#id_token=t&state=S2", apple, true },
        { "ruvo-mac://oauth/callback#error=user_cancelled_authorize&state=S2", apple, true },
        { "ruvo-mac://oauth/callback#id_token=t&state=S9", apple, false },
        { "ruvo-mac://oauth/callback?id_token=t&state=S2", apple, false },
        { "ruvo-mac://oauth/callback#id_token=t", apple, false },
        { "ruvo-mac://oauth/callback?code=c", google, true },
        { "ruvo-mac://oauth/other?code=c", google, false },
    };
    for (const auto &c : cases)
        EXPECT_EQ(WebAuthSessions::isCallbackTo(QUrl::fromEncoded(c.url), c.expected), c.taken) << c.url;
}

TEST(KakaoRequests, TokenRequestIsAFormPostWithTheDescriptor)
{
    NoSessions sessions;
    NoPoster poster;
    const KakaoWebLogin login(sessions, poster, settings());
    const FormPost request = login.tokenRequest(QStringLiteral("co+de/1"), QStringLiteral("ver_ifier-1"));
    EXPECT_EQ(str(request.url.toString()), "https://kauth.kakao.com/oauth/token");
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    ASSERT_EQ(request.headers.size(), 2);
    EXPECT_EQ(request.headers[0].first, "Content-Type");
    EXPECT_EQ(request.headers[0].second, "application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_EQ(request.headers[1].first, "KA");
    EXPECT_EQ(request.headers[1].second, login.kaHeaderValue().toUtf8());
    // A "+" is encoded: in a form body it would otherwise arrive as a space.
    EXPECT_EQ(request.body.toStdString(),
        "grant_type=authorization_code&client_id=3f71c0d9a6b25e84f0c3a9e17b64d52c"
        "&redirect_uri=kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth&code=co%2Bde/1&code_verifier=ver_ifier-1"
        "&ios_bundle_id=app.lumack.desktop");
}

TEST(KakaoAnswers, RedirectGivesTheCodeOrTheError)
{
    const struct
    {
        const char *url;
        std::optional<QString> code;
        std::optional<LoginError> error;
    } cases[] = {
        { "kakaok://oauth?code=C1", QStringLiteral("C1"), std::nullopt },
        { "kakaok://oauth?code=C1&code=C2", QStringLiteral("C1"), std::nullopt },
        { "kakaok://oauth?error=KOE009&code=C1", QStringLiteral("C1"), std::nullopt },
        { "kakaok://oauth?error=access_denied", std::nullopt, LoginError::cancelled() },
        { "kakaok://oauth?error=KOE009&error_description=x", std::nullopt,
            LoginError::kakao(QStringLiteral("KOE009")) },
        { "kakaok://oauth?code=", std::nullopt, LoginError::kakao(QStringLiteral("unknown")) },
        { "kakaok://oauth?code&error=KOE101", std::nullopt, LoginError::kakao(QStringLiteral("KOE101")) },
        { "kakaok://oauth?error=", std::nullopt, LoginError::kakao(QStringLiteral("unknown")) },
        { "kakaok://oauth", std::nullopt, LoginError::kakao(QStringLiteral("unknown")) },
        { "kakaok://oauth#code=C1", std::nullopt, LoginError::kakao(QStringLiteral("unknown")) },
    };
    for (const auto &c : cases) {
        try {
            const QString code = KakaoWebLogin::codeFromCallback(QUrl::fromEncoded(c.url));
            EXPECT_EQ(std::optional(code), c.code) << c.url;
        } catch (const LoginError &error) {
            EXPECT_EQ(std::optional(error), c.error) << c.url << ": " << error.what();
        }
    }
}

TEST(KakaoAnswers, TokenAnswerWithoutTextAccessTokenIsAnError)
{
    const struct
    {
        const char *body;
        std::optional<QString> token;
        QString code;
    } cases[] = {
        { R"({"access_token":"AT","token_type":"bearer"})", QStringLiteral("AT"), {} },
        { R"({"error":"invalid_grant","error_code":"KOE320"})", std::nullopt, QStringLiteral("KOE320") },
        { R"({"error":"invalid_grant"})", std::nullopt, QStringLiteral("invalid_grant") },
        { R"({"error":"invalid_grant","error_code":320})", std::nullopt, QStringLiteral("invalid_grant") },
        { R"({"token_type":"bearer"})", std::nullopt, QStringLiteral("unknown") },
        { R"({"access_token":42})", std::nullopt, QStringLiteral("unknown") },
        { R"(["access_token"])", std::nullopt, QStringLiteral("unknown") },
        { "<html>Bad Gateway</html>", std::nullopt, QStringLiteral("unknown") },
        { "", std::nullopt, QStringLiteral("unknown") },
        // Empty texts say nothing: no token, no code.
        { R"({"error":""})", std::nullopt, QStringLiteral("unknown") },
        { R"({"error":"invalid_grant","error_code":""})", std::nullopt, QStringLiteral("invalid_grant") },
        { R"({"access_token":""})", std::nullopt, QStringLiteral("unknown") },
    };
    for (const auto &c : cases) {
        try {
            EXPECT_EQ(std::optional(KakaoWebLogin::accessTokenFromAnswer(c.body)), c.token) << c.body;
        } catch (const LoginError &error) {
            EXPECT_EQ(error, LoginError::kakao(c.code)) << c.body << ": " << error.what();
            EXPECT_FALSE(c.token) << c.body;
        }
    }
}

TEST(AppleRandomToken, UsesTheWholeAlphabetButNoUpperCaseW)
{
    QHash<QChar, int> counts;
    for (int i = 0; i < 400; ++i) {
        const QString token = apple::makeRandomToken(32);
        ASSERT_EQ(token.size(), 32);
        for (const QChar c : token)
            ++counts[c];
    }
    EXPECT_FALSE(counts.contains(u'W'));
    EXPECT_EQ(counts.size(), 64) << "some characters of the alphabet never appear";
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        EXPECT_TRUE(apple::kTokenAlphabet.contains(it.key())) << QString(it.key()).toStdString();
        // 12800 draws: 200 expected per character; a skewed mapping lands far outside.
        EXPECT_GT(it.value(), 120) << QString(it.key()).toStdString();
        EXPECT_LT(it.value(), 290) << QString(it.key()).toStdString();
    }
    EXPECT_EQ(apple::makeRandomToken(0), QString());
}

TEST(AppleDigest, AgreesWithTheFipsVectors)
{
    const struct
    {
        QString text;
        const char *hex;
    } cases[] = {
        { QStringLiteral("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { QString(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { QStringLiteral("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(str(apple::sha256Hex(c.text)), c.hex) << str(c.text);
    // UTF-8 bytes, not UTF-16.
    EXPECT_EQ(apple::sha256Hex(QStringLiteral("루맥")),
        QString::fromLatin1(
            QCryptographicHash::hash(QStringLiteral("루맥").toUtf8(), QCryptographicHash::Sha256).toHex()));
}

TEST(AppleRequests, AuthorizeUrlCarriesTheSevenParametersInOrder)
{
    EXPECT_EQ(
        apple::authorizeUrl(settings(), QStringLiteral("St.a_te-1"), QStringLiteral("ab12")).toEncoded().toStdString(),
        "https://appleid.apple.com/auth/authorize?client_id=app.lumack.signin"
        "&redirect_uri=https://project.example.co/functions/v1/apple-web-callback"
        "&response_type=code%20id_token&response_mode=form_post&scope=name%20email&state=St.a_te-1&nonce=ab12");
}

} // namespace
} // namespace lumack::account
