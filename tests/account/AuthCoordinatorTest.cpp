// The three sign-in flows, sign-out and the start-up restore of AuthCoordinator, against the
// loopback project and its Kakao and Apple stand-ins, with a browser that really follows the pages.

#include "account/AuthCoordinator.h"
#include "LoopbackBrowser.h"
#include "account/SignInErrors.h"
#include "app/FormPosterNetwork.h"
#include "backend/supabase/SessionStoreFile.h"
#include "backend/supabase/SupabaseClient.h"
#include "signals/ClientIds.h"
#include "support/FakeSupabase.h"
#include "support/PageFollower.h"
#include "support/SpinUntil.h"
#include "support/TaskRunner.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <QCoroTimer>

#include <gtest/gtest.h>

namespace lumack::account {
namespace {

using namespace std::chrono_literals;

using Behaviour = test::LoopbackBrowser::Behaviour;
using test::FakeSupabase;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000B2");
const QString kEmail = QStringLiteral("kim@example.com");
const QString kGeneric = QStringLiteral("로그인에 문제가 생겼어요. 잠시 뒤 다시 시도해주세요.");
const QString kNetwork = QStringLiteral("네트워크 연결을 확인해주세요.");
const QString kAppleMissing = QStringLiteral("Apple 로그인 정보를 받지 못했어요. 다시 시도해주세요.");

std::string str(const std::optional<QString> &text)
{
    return text ? text->toStdString() : std::string("(none)");
}

class AuthCoordinatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        projectUrl = fake.url();
        ASSERT_TRUE(folder.isValid());
        fake.auth().setAuthUser(kUser, kEmail);
        client = makeClient();
    }

    std::unique_ptr<backend::SupabaseClient> makeClient()
    {
        return std::make_unique<backend::SupabaseClient>(projectUrl, fake.anonKey(), network,
            backend::SupabaseClientOptions { .sessionStore
                = std::make_unique<backend::SessionStoreFile>(folder.filePath(QStringLiteral("session.json"))) });
    }

    SignInSettings settings() const
    {
        SignInSettings values;
        values.kakaoAuthorizationUrl = projectUrl;
        values.appleAuthorizationUrl = projectUrl;
        values.projectUrl = projectUrl;
        values.bundleIdentifier = QStringLiteral("app.lumack.desktop");
        values.appVersion = QStringLiteral("1.4.0");
        return values;
    }

    static QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

    /// A coordinator whose start-up restore has run; every change it announces is kept in `changes`.
    std::unique_ptr<AuthCoordinator> makeCoordinator()
    {
        auto coordinator = std::make_unique<AuthCoordinator>(*client, browser, poster, settings());
        AuthCoordinator *c = coordinator.get();
        QObject::connect(c, &AuthCoordinator::isAuthenticatedChanged, c,
            [this](bool value) { changes << QStringLiteral("isAuthenticated=") + text(value); });
        QObject::connect(c, &AuthCoordinator::currentUserIdChanged, c, [this](const std::optional<QUuid> &value) {
            changes << QStringLiteral("currentUserId=") + (value ? signals::uuidText(*value) : QStringLiteral("none"));
        });
        QObject::connect(c, &AuthCoordinator::currentEmailChanged, c, [this](const std::optional<QString> &value) {
            changes << QStringLiteral("currentEmail=") + value.value_or(QStringLiteral("none"));
        });
        QObject::connect(c, &AuthCoordinator::isWorkingChanged, c,
            [this](bool value) { changes << QStringLiteral("isWorking=") + text(value); });
        QObject::connect(c, &AuthCoordinator::lastErrorChanged, c, [this](const std::optional<QString> &value) {
            changes << QStringLiteral("lastError=") + value.value_or(QStringLiteral("none"));
        });
        // The restore asks the client, which reads its store: a few turns of the loop.
        test::spinUntil([c] { return c->isAuthenticated(); }, std::chrono::milliseconds(300));
        return coordinator;
    }

    QStringList signedInChanges(const QString &email) const
    {
        return { QStringLiteral("currentUserId=") + signals::uuidText(kUser), QStringLiteral("currentEmail=") + email,
            QStringLiteral("isAuthenticated=true") };
    }

    int requestsTo(const QString &path, const QByteArray &query = {}) const
    {
        int count = 0;
        for (const test::HttpRequest &request : fake.requests())
            count += request.path == path && (query.isEmpty() || request.rawQuery == query);
        return count;
    }

    void expectSignedOut(const AuthCoordinator &c, const char *label)
    {
        EXPECT_FALSE(c.isAuthenticated()) << label;
        EXPECT_EQ(c.currentUserId(), std::nullopt) << label;
        EXPECT_EQ(c.currentEmail(), std::nullopt) << label;
        EXPECT_FALSE(c.isWorking()) << label;
    }

    FakeSupabase fake;
    QUrl projectUrl; ///< the fake's, also while it is closed
    QTemporaryDir folder;
    QNetworkAccessManager network;
    test::LoopbackBrowser browser { network };
    app::FormPosterNetwork poster { network };
    std::unique_ptr<backend::SupabaseClient> client;
    QStringList changes;
};

TEST_F(AuthCoordinatorTest, StartsSignedOutWithoutAStoredSession)
{
    const auto coordinator = makeCoordinator();
    test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    expectSignedOut(*coordinator, "start-up");
    EXPECT_EQ(coordinator->lastError(), std::nullopt);
    EXPECT_TRUE(changes.isEmpty()) << changes.join(u", ").toStdString();
}

TEST_F(AuthCoordinatorTest, GoogleSignsInThroughThePkceExchangeAndIsRestoredAtTheNextStart)
{
    auto coordinator = makeCoordinator();
    test::runTask(coordinator->signInWithGoogle());

    ASSERT_EQ(browser.created.size(), 1);
    const QUrl authorize = browser.created[0].first;
    EXPECT_EQ(authorize.path().toStdString(), "/auth/v1/authorize");
    EXPECT_EQ(QUrlQuery(authorize).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded).toStdString(),
        "ruvo-mac://oauth/callback");
    EXPECT_EQ(browser.created[0].second, QUrl(u"ruvo-mac://oauth/callback"_qs));
    EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/token"), "grant_type=pkce"), 1);
    EXPECT_EQ(changes,
        QStringList { QStringLiteral("isWorking=true") } + signedInChanges(kEmail)
            + QStringList { QStringLiteral("isWorking=false") });
    EXPECT_EQ(coordinator->currentUserId(), kUser);

    // The next start adopts the session the client kept.
    coordinator.reset();
    client = makeClient();
    changes.clear();
    const auto restored = makeCoordinator();
    EXPECT_TRUE(restored->isAuthenticated());
    EXPECT_EQ(restored->currentUserId(), kUser);
    EXPECT_EQ(restored->currentEmail(), kEmail);
    EXPECT_EQ(changes, signedInChanges(kEmail));
}

TEST_F(AuthCoordinatorTest, UserWithoutEmailIsSignedInWithoutOne)
{
    fake.auth().setAuthUser(kUser, QString());
    const auto coordinator = makeCoordinator();
    test::runTask(coordinator->signInWithGoogle());
    EXPECT_TRUE(coordinator->isAuthenticated());
    EXPECT_EQ(coordinator->currentUserId(), kUser);
    EXPECT_EQ(coordinator->currentEmail(), std::nullopt);
    EXPECT_FALSE(changes.join(u' ').contains(u"currentEmail"));
}

TEST_F(AuthCoordinatorTest, GoogleCallbackErrorsAndSessionEndingsGiveTheirMessages)
{
    const struct
    {
        const char *label;
        Behaviour behaviour;
        const char *callback; ///< for Answers
        QString failureText; ///< for Fails
        std::optional<QString> message;
    } cases[] = {
        { "error in the query", Behaviour::Answers, "ruvo-mac://oauth/callback?error=access_denied", {},
            QStringLiteral("로그인을 취소하셨어요. 다시 시도하시려면 버튼을 눌러주세요.") },
        { "error in the fragment", Behaviour::Answers, "ruvo-mac://oauth/callback#error=access_denied", {},
            QStringLiteral("로그인을 취소하셨어요. 다시 시도하시려면 버튼을 눌러주세요.") },
        { "query wins over fragment", Behaviour::Answers,
            "ruvo-mac://oauth/callback?error=server_error#error=access_denied", {},
            QStringLiteral("구글/카카오 서버에 일시적 문제가 있어요. 잠시 뒤 다시 시도해주세요.") },
        { "unknown code verbatim", Behaviour::Answers, "ruvo-mac://oauth/callback?error=temporarily_unavailable", {},
            QStringLiteral("로그인 중 문제가 생겼어요 (temporarily_unavailable). 잠시 뒤 다시 시도해주세요.") },
        { "user closes the page", Behaviour::UserCloses, "", {}, std::nullopt },
        { "page cannot be shown", Behaviour::CannotStart, "", {}, kGeneric },
        { "session ends without an answer", Behaviour::EndsEmpty, "", {}, kGeneric },
        { "session fails on the network", Behaviour::Fails, "", QStringLiteral("The network connection was lost."),
            kNetwork },
        { "session fails otherwise", Behaviour::Fails, "", QStringLiteral("No browser is installed"), kGeneric },
    };
    const auto coordinator = makeCoordinator();
    for (const auto &c : cases) {
        browser.behaviour = c.behaviour;
        browser.failureText = c.failureText;
        const QUrl callback = QUrl::fromEncoded(c.callback);
        browser.answer = [callback](const QUrl &) { return callback; };
        test::runTask(coordinator->signInWithGoogle());
        EXPECT_EQ(coordinator->lastError(), c.message) << c.label << ": " << str(coordinator->lastError());
        expectSignedOut(*coordinator, c.label);
        EXPECT_EQ(browser.showing, 0) << c.label;
    }
    EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/token"), "grant_type=pkce"), 0);
}

TEST_F(AuthCoordinatorTest, SignOutDuringAFlowCancelsThePageAndEndsEveryServerSession)
{
    const auto coordinator = makeCoordinator();
    test::runTask(coordinator->signInWithGoogle());
    ASSERT_TRUE(coordinator->isAuthenticated());
    const QString accessToken = test::runTask(client->currentSession()).accessToken;

    const QStringList untouched { QStringLiteral("isWorking=true"), QStringLiteral("isWorking=false") };
    const struct
    {
        const char *label;
        std::function<QCoro::Task<void>()> flow;
        QStringList changes;
    } flows[] = {
        // Signed in: the sign-out's changes come first, then the interrupted flow ends.
        { "google", [&] { return coordinator->signInWithGoogle(); },
            { QStringLiteral("isWorking=true"), QStringLiteral("currentUserId=none"),
                QStringLiteral("currentEmail=none"), QStringLiteral("isAuthenticated=false"),
                QStringLiteral("isWorking=false") } },
        { "apple", [&] { return coordinator->signInWithApple(); }, untouched },
        { "kakao", [&] { return coordinator->signInWithKakao(); }, untouched },
    };
    for (const auto &f : flows) {
        browser.behaviour = Behaviour::Stays;
        changes.clear();
        QCoro::Task<void> flow = f.flow();
        ASSERT_TRUE(test::spinUntil([&] { return browser.showing == 1; })) << f.label;
        ASSERT_TRUE(coordinator->isWorking()) << f.label;

        coordinator->signOut();
        EXPECT_FALSE(coordinator->isAuthenticated()) << f.label;
        EXPECT_EQ(coordinator->currentUserId(), std::nullopt) << f.label;
        EXPECT_EQ(browser.showing, 0) << f.label << ": the page is still shown";
        test::runTask(std::move(flow));
        EXPECT_FALSE(coordinator->isWorking()) << f.label;
        EXPECT_EQ(coordinator->lastError(), std::nullopt) << f.label;
        EXPECT_EQ(changes, f.changes) << f.label << ": " << changes.join(u", ").toStdString();
    }
    // The sign-outs run in the background; the first one found the session, forgot it at once and
    // asked the server to end every session of the user.
    ASSERT_TRUE(test::spinUntil([&] { return coordinator->serverSignOutsInFlight() == 0; }));
    EXPECT_GE(requestsTo(QStringLiteral("/auth/v1/logout")), 1);
    for (const test::HttpRequest &request : fake.requests()) {
        if (request.path == u"/auth/v1/logout") {
            EXPECT_EQ(request.rawQuery.toStdString(), "scope=global");
            EXPECT_EQ(request.header("authorization"), "Bearer " + accessToken.toUtf8());
        }
    }
}

TEST_F(AuthCoordinatorTest, SignOutClearsInOrderEvenWhenTheServerCannotBeReached)
{
    const auto coordinator = makeCoordinator();
    test::runTask(coordinator->signInWithGoogle());
    changes.clear();
    fake.close();
    coordinator->signOut();
    EXPECT_EQ(changes,
        (QStringList { QStringLiteral("currentUserId=none"), QStringLiteral("currentEmail=none"),
            QStringLiteral("isAuthenticated=false") }));
    ASSERT_TRUE(test::spinUntil([&] { return coordinator->serverSignOutsInFlight() == 0; }));
    expectSignedOut(*coordinator, "after sign-out");
}

/// How many logout requests the project has received.
qsizetype logoutsIn(const FakeSupabase &fake)
{
    qsizetype count = 0;
    for (const test::HttpRequest &request : fake.requests())
        count += request.path == u"/auth/v1/logout" ? 1 : 0;
    return count;
}

// The gate lets the leaving user's rows out under their session: it runs after the state is
// cleared and before the session ends; a sign-in while it runs keeps its new session.
TEST_F(AuthCoordinatorTest, ASignOutEndsTheSessionOnlyAfterTheGateAndNotOverANewSignIn)
{
    for (const bool signInDuringGate : { false, true }) {
        SCOPED_TRACE(signInDuringGate ? "signed in again during the gate" : "plain sign-out");
        const auto coordinator = makeCoordinator();
        test::runTask(coordinator->signInWithGoogle());
        ASSERT_TRUE(coordinator->isAuthenticated());
        const qsizetype logoutsBefore = logoutsIn(fake);
        std::optional<QUuid> gatedUser;
        bool stateClearedFirst = false;
        std::optional<QString> tokenDuringGate;
        bool gateDone = false;
        coordinator->setBeforeSessionEnds([&, c = coordinator.get()](QUuid userId) -> QCoro::Task<void> {
            gatedUser = userId;
            stateClearedFirst = !c->isAuthenticated() && !c->currentUserId();
            co_await QCoro::sleepFor(100ms);
            tokenDuringGate = test::runTask(client->currentSession()).accessToken;
            // A sign-in that ends now adopts the session the client holds.
            if (signInDuringGate)
                c->applySession(test::runTask(client->currentSession()));
            EXPECT_EQ(logoutsIn(fake), logoutsBefore) << "the session ended before the gate was through";
            gateDone = true;
        });
        coordinator->signOut();
        ASSERT_TRUE(test::spinUntil([&] { return coordinator->serverSignOutsInFlight() == 0; }));

        EXPECT_TRUE(gateDone);
        EXPECT_EQ(gatedUser, kUser);
        EXPECT_TRUE(stateClearedFirst) << "recording stops (the state is cleared) before the gate";
        EXPECT_TRUE(tokenDuringGate && !tokenDuringGate->isEmpty()) << "the session is still held in the gate";
        if (signInDuringGate) {
            EXPECT_EQ(logoutsIn(fake), logoutsBefore) << "ending every session would end the new one";
            EXPECT_EQ(test::runTask(client->currentSession()).userId, kUser);
            EXPECT_TRUE(coordinator->isAuthenticated());
        } else {
            EXPECT_EQ(logoutsIn(fake), logoutsBefore + 1);
            expectSignedOut(*coordinator, "after the gate");
        }
    }
}

// The server sign-out ends the client's session and its PKCE verifier when it completes; a sign-in
// started meanwhile must not lose either to it.
TEST_F(AuthCoordinatorTest, ASignInRightAfterASignOutIsNotUndoneByTheServerSignOut)
{
    const auto coordinator = makeCoordinator();
    test::runTask(coordinator->signInWithGoogle());
    ASSERT_TRUE(coordinator->isAuthenticated());
    fake.addFault("POST", QStringLiteral("/auth/v1/logout"), { .delay = 500ms });
    coordinator->signOut();
    ASSERT_EQ(coordinator->serverSignOutsInFlight(), 1);

    test::runTask(coordinator->signInWithGoogle());
    EXPECT_FALSE(coordinator->lastError().has_value()) << coordinator->lastError()->toStdString();
    EXPECT_TRUE(coordinator->isAuthenticated());
    ASSERT_TRUE(test::spinUntil([&] { return coordinator->serverSignOutsInFlight() == 0; }));
    test::spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(test::runTask(client->currentSession()).userId, kUser) << "the new session was ended";
}

TEST_F(AuthCoordinatorTest, AppleSignsInThroughTheFormPostAndTheIdTokenGrant)
{
    const auto coordinator = makeCoordinator();
    test::runTask(coordinator->signInWithApple());

    EXPECT_EQ(coordinator->lastError(), std::nullopt) << str(coordinator->lastError());
    EXPECT_TRUE(coordinator->isAuthenticated());
    EXPECT_EQ(coordinator->currentEmail(), kEmail);
    ASSERT_EQ(browser.created.size(), 1);
    const QUrlQuery sent(browser.created[0].first);
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("state")).size(), 32);
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("nonce")).size(), 64);
    ASSERT_EQ(fake.functionCalls().size(), 1);
    EXPECT_EQ(fake.functionCalls()[0].name.toStdString(), "apple-web-callback");
    EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/token"), "grant_type=id_token"), 1);
    EXPECT_EQ(changes,
        QStringList { QStringLiteral("isWorking=true") } + signedInChanges(kEmail)
            + QStringList { QStringLiteral("isWorking=false") });
}

TEST_F(AuthCoordinatorTest, AppleAnswersThatSignNobodyIn)
{
    const auto state = [](const QUrl &opened) { return QUrlQuery(opened).queryItemValue(QStringLiteral("state")); };
    const struct
    {
        const char *label;
        bool userCancelsAtApple;
        std::function<QUrl(const QUrl &)> answer; ///< none: follow the pages
        std::optional<QString> message;
        bool reachesTokenGrant;
    } cases[] = {
        { "cancelled at Apple", true, nullptr, std::nullopt, false },
        { "another error", false,
            [&](const QUrl &o) {
                return QUrl(QStringLiteral("ruvo-mac://oauth/callback#error=invalid_request&state=") + state(o));
            },
            QStringLiteral("Apple 로그인에 문제가 생겼어요 (invalid_request). 잠시 뒤 다시 시도해주세요."), false },
        { "error beside a token", false,
            [&](const QUrl &o) {
                return QUrl(QStringLiteral("ruvo-mac://oauth/callback#id_token=x&state=%1&error=server").arg(state(o)));
            },
            QStringLiteral("Apple 로그인에 문제가 생겼어요 (server). 잠시 뒤 다시 시도해주세요."), false },
        { "no id token", false,
            [&](const QUrl &o) { return QUrl(QStringLiteral("ruvo-mac://oauth/callback#state=") + state(o)); },
            kAppleMissing, false },
        { "token the project refuses", false,
            [&](const QUrl &o) {
                return QUrl(QStringLiteral("ruvo-mac://oauth/callback#id_token=forged.token.x&state=") + state(o));
            },
            kGeneric, true },
    };
    const auto coordinator = makeCoordinator();
    for (const auto &c : cases) {
        fake.apple().setUserCancels(c.userCancelsAtApple);
        browser.behaviour = c.answer ? Behaviour::Answers : Behaviour::Follow;
        browser.answer = c.answer;
        fake.clearRequests();
        test::runTask(coordinator->signInWithApple());
        EXPECT_EQ(coordinator->lastError(), c.message) << c.label << ": " << str(coordinator->lastError());
        expectSignedOut(*coordinator, c.label);
        EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/token"), "grant_type=id_token"), c.reachesTokenGrant ? 1 : 0)
            << c.label;
    }
}

TEST_F(AuthCoordinatorTest, KakaoSignsInWithTheTokenKakaoIssued)
{
    const auto coordinator = makeCoordinator();
    test::runTask(coordinator->signInWithKakao());

    EXPECT_EQ(coordinator->lastError(), std::nullopt) << str(coordinator->lastError());
    EXPECT_TRUE(coordinator->isAuthenticated());
    EXPECT_EQ(coordinator->currentEmail(), kEmail);
    ASSERT_EQ(browser.created.size(), 1);
    const QString state = QUrlQuery(browser.created[0].first).queryItemValue(QStringLiteral("state"));
    EXPECT_EQ(state.size(), 32);
    EXPECT_EQ(browser.created[0].second,
        QUrl(u"kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth?state="_qs + state, QUrl::StrictMode));
    ASSERT_EQ(fake.functionCalls().size(), 1);
    const QString sentToken = fake.functionCalls()[0].body[QStringLiteral("accessToken")].toString();
    EXPECT_TRUE(fake.kakao().accessTokens().contains(sentToken)) << sentToken.toStdString();
    EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/verify")), 1);
    for (const test::HttpRequest &request : fake.requests()) {
        if (request.path == u"/oauth/token") {
            EXPECT_TRUE(request.header("ka").startsWith("sdk/2.27.2 sdk_type/swift os/linux-"));
            EXPECT_EQ(
                test::formValue(request.body, QStringLiteral("ios_bundle_id")).toStdString(), "app.lumack.desktop");
        }
    }
}

TEST_F(AuthCoordinatorTest, KakaoFailuresGiveTheirMessages)
{
    using Fault = FakeSupabase::Fault;
    const struct
    {
        const char *label;
        std::optional<QString> authorizeError;
        std::optional<Fault> tokenFault;
        std::optional<Fault> functionFault;
        bool verifyWithoutSession;
        std::optional<QString> message;
    } cases[] = {
        { "declined at Kakao", QStringLiteral("access_denied"), {}, {}, false, std::nullopt },
        { "set-up unfinished", QStringLiteral("KOE009"), {}, {}, false,
            QStringLiteral("카카오 로그인 설정이 아직 끝나지 않았어요. 잠시 뒤 다시 시도해주세요.") },
        { "other Kakao code", QStringLiteral("KOE101"), {}, {}, false,
            QStringLiteral("카카오 로그인에 문제가 생겼어요 (KOE101). 잠시 뒤 다시 시도해주세요.") },
        { "token refused with a code", {},
            Fault { 400, R"({"error":"invalid_grant","error_code":"KOE320"})", {}, {}, false }, {}, false,
            QStringLiteral("카카오 로그인에 문제가 생겼어요 (KOE320). 잠시 뒤 다시 시도해주세요.") },
        { "token refused without a code", {}, Fault { 400, R"({"error":"invalid_grant"})", {}, {}, false }, {}, false,
            QStringLiteral("카카오 로그인에 문제가 생겼어요 (invalid_grant). 잠시 뒤 다시 시도해주세요.") },
        { "token answer not JSON", {}, Fault { 502, "Bad Gateway", {}, {}, false }, {}, false,
            QStringLiteral("카카오 로그인에 문제가 생겼어요 (unknown). 잠시 뒤 다시 시도해주세요.") },
        { "200 without a token", {}, Fault { 200, R"({"token_type":"bearer"})", {}, {}, false }, {}, false,
            QStringLiteral("카카오 로그인에 문제가 생겼어요 (unknown). 잠시 뒤 다시 시도해주세요.") },
        { "token request dropped", {}, Fault { 0, {}, {}, {}, true }, {}, false, kNetwork },
        { "kakao-auth answers without a token", {}, {}, Fault { 200, R"({"email":"kim@example.com"})", {}, {}, false },
            false, kGeneric },
        { "kakao-auth refuses", {}, {}, Fault { 401, R"({"error":"invalid kakao token"})", {}, {}, false }, false,
            kGeneric },
        { "one-time token gives no session", {}, {}, {}, true,
            QStringLiteral("카카오 로그인 세션을 만들지 못했어요. 다시 시도해주세요.") },
    };
    const auto coordinator = makeCoordinator();
    for (const auto &c : cases) {
        fake.kakao().setAuthorizeError(c.authorizeError);
        fake.clearFaults();
        // Every time: the network layer sends a request again once when its connection drops.
        if (c.tokenFault)
            fake.addFault("POST", QStringLiteral("/oauth/token"), *c.tokenFault, -1);
        if (c.functionFault)
            fake.addFault("POST", QStringLiteral("/functions/v1/kakao-auth"), *c.functionFault, -1);
        fake.auth().setVerifyWithoutSession(c.verifyWithoutSession);
        test::runTask(coordinator->signInWithKakao());
        EXPECT_EQ(coordinator->lastError(), c.message) << c.label << ": " << str(coordinator->lastError());
        expectSignedOut(*coordinator, c.label);
    }
}

TEST_F(AuthCoordinatorTest, KakaoPagesThatCannotBeShownOrAnswerNothing)
{
    const struct
    {
        const char *label;
        Behaviour behaviour;
        std::optional<QString> message;
    } cases[] = {
        { "user closes the page", Behaviour::UserCloses, std::nullopt },
        { "session ends without an answer", Behaviour::EndsEmpty, std::nullopt },
        { "page cannot be shown", Behaviour::CannotStart, kGeneric },
    };
    const auto coordinator = makeCoordinator();
    for (const auto &c : cases) {
        browser.behaviour = c.behaviour;
        test::runTask(coordinator->signInWithKakao());
        EXPECT_EQ(coordinator->lastError(), c.message) << c.label << ": " << str(coordinator->lastError());
        expectSignedOut(*coordinator, c.label);
    }
    EXPECT_TRUE(fake.kakao().accessTokens().isEmpty());
}

TEST_F(AuthCoordinatorTest, KakaoTokenEndpointInsistsOnTheVerifierOfTheChallenge)
{
    KakaoWebLogin login(browser, poster, settings());
    const QString verifier = KakaoWebLogin::makeCodeVerifier();
    const QString code = test::runTask(login.authorize(KakaoWebLogin::codeChallenge(verifier)));
    try {
        test::runTask(login.exchangeCode(code, KakaoWebLogin::makeCodeVerifier()));
        ADD_FAILURE() << "another verifier was accepted";
    } catch (const LoginError &error) {
        EXPECT_EQ(error, LoginError::kakao(QStringLiteral("KOE320"))) << error.what();
    }
    // The code was spent by the refused attempt.
    try {
        test::runTask(login.exchangeCode(code, verifier));
        ADD_FAILURE() << "a used code was accepted";
    } catch (const LoginError &error) {
        EXPECT_EQ(error, LoginError::kakao(QStringLiteral("KOE320"))) << error.what();
    }
}

// A URL on the scheme can come from any page. One that is no answer to the sign-in under way is
// dropped (for Google, once the project has found its code to belong to no sign-in with this
// client's verifier), and the sign-in goes on waiting for its own answer, which still completes it.
TEST_F(AuthCoordinatorTest, AStrayCallbackNeverEndsTheSignInUnderWay)
{
    const QString kakaoRedirect = u"kakao3f71c0d9a6b25e84f0c3a9e17b64d52c://oauth"_qs;
    // The code the project gives someone else's sign-in, made with a challenge of theirs.
    const auto othersCode = [this] {
        QUrl url = projectUrl.resolved(QUrl(u"/auth/v1/authorize"_qs));
        url.setQuery(u"provider=google&redirect_to=ruvo-mac%3A%2F%2Foauth%2Fcallback&code_challenge="_qs
            + KakaoWebLogin::codeChallenge(KakaoWebLogin::makeCodeVerifier()) + u"&code_challenge_method=s256"_qs);
        return test::runTask(test::followPage(network, url, u"ruvo-mac"_qs)).callback.value_or(QUrl());
    };
    const struct
    {
        const char *label;
        std::function<QCoro::Task<void>(AuthCoordinator &)> flow;
        QString scheme; ///< of the flow's own answer
        std::function<QList<QUrl>(const QString &state)> strays;
        bool judgedByTheProject; ///< each stray reaches the flow, which asks the project about it
    } cases[] = {
        { "google", [](AuthCoordinator &c) { return c.signInWithGoogle(); }, u"ruvo-mac"_qs,
            [&](const QString &) {
                return QList<QUrl> { QUrl(u"ruvo-mac://oauth/callback?code=not-issued"_qs), othersCode(),
                    QUrl(u"ruvo-mac://oauth/callback"_qs) };
            },
            true },
        { "apple", [](AuthCoordinator &c) { return c.signInWithApple(); }, u"ruvo-mac"_qs,
            [](const QString &state) {
                return QList<QUrl> { QUrl(u"ruvo-mac://oauth/callback#id_token=x&state=other"_qs),
                    QUrl(u"ruvo-mac://oauth/callback?id_token=x&state="_qs + state),
                    QUrl(u"ruvo-mac://oauth/callback#error=user_cancelled_authorize"_qs) };
            },
            false },
        { "kakao", [](AuthCoordinator &c) { return c.signInWithKakao(); }, kakaoRedirect.section(u':', 0, 0),
            [&](const QString &) {
                return QList<QUrl> { QUrl(kakaoRedirect + u"?code=forged"_qs),
                    QUrl(kakaoRedirect + u"?code=forged&state=other"_qs),
                    QUrl(kakaoRedirect + u"?error=access_denied"_qs) };
            },
            false },
    };
    const auto coordinator = makeCoordinator();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        browser.behaviour = Behaviour::Stays;
        browser.created.clear();
        browser.dropped.clear();
        QCoro::Task<void> flow = c.flow(*coordinator);
        ASSERT_TRUE(test::spinUntil([&] { return browser.showing == 1; }));
        const QUrl page = browser.created.first().first;
        const QList<QUrl> strays = c.strays(QUrlQuery(page).queryItemValue(u"state"_qs));
        for (qsizetype i = 0; i < strays.size(); ++i) {
            browser.deliver(strays[i]);
            if (c.judgedByTheProject)
                ASSERT_TRUE(test::spinUntil([&] { return browser.created.size() == i + 2 && browser.showing == 1; }))
                    << "the sign-in stopped waiting after " << strays[i].toString().toStdString();
            else
                EXPECT_EQ(browser.dropped.size(), i + 1) << strays[i].toString().toStdString();
            EXPECT_TRUE(coordinator->isWorking());
            EXPECT_EQ(coordinator->lastError(), std::nullopt) << str(coordinator->lastError());
        }
        for (qsizetype i = 1; i < browser.created.size(); ++i)
            EXPECT_TRUE(browser.created[i].first.isEmpty()) << "the page was shown again";

        const std::optional<QUrl> own = test::runTask(test::followPage(network, page, c.scheme)).callback;
        ASSERT_TRUE(own);
        EXPECT_TRUE(browser.deliver(*own));
        test::runTask(std::move(flow));
        EXPECT_EQ(coordinator->lastError(), std::nullopt) << str(coordinator->lastError());
        EXPECT_TRUE(coordinator->isAuthenticated());
        EXPECT_EQ(coordinator->currentUserId(), kUser);
        coordinator->signOut();
        ASSERT_TRUE(test::spinUntil([&] { return coordinator->serverSignOutsInFlight() == 0; }));
    }
}

// The user signs out after the browser came back, before the sign-in has its session: the
// sign-out wins, and the session the sign-in obtains afterwards is ended, here and at the project.
TEST_F(AuthCoordinatorTest, ASignOutWhileTheSignInCompletesEndsTheSessionItObtains)
{
    const struct
    {
        const char *label;
        std::function<QCoro::Task<void>(AuthCoordinator &)> flow;
        QString heldPath; ///< the request whose answer is held back while the user signs out
        QByteArray heldQuery;
        bool projectSessionMade;
    } cases[] = {
        { "google code exchange", [](AuthCoordinator &c) { return c.signInWithGoogle(); }, u"/auth/v1/token"_qs,
            "grant_type=pkce", true },
        { "apple ID token", [](AuthCoordinator &c) { return c.signInWithApple(); }, u"/auth/v1/token"_qs,
            "grant_type=id_token", true },
        { "kakao's own token exchange", [](AuthCoordinator &c) { return c.signInWithKakao(); }, u"/oauth/token"_qs, {},
            false },
        { "kakao one-time token", [](AuthCoordinator &c) { return c.signInWithKakao(); }, u"/auth/v1/verify"_qs, {},
            true },
    };
    const auto coordinator = makeCoordinator();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        fake.clearFaults();
        fake.clearRequests();
        fake.addFault("POST", c.heldPath, FakeSupabase::Fault { .delay = 300ms });
        const qsizetype functionCalls = fake.functionCalls().size();
        changes.clear();

        QCoro::Task<void> flow = c.flow(*coordinator);
        ASSERT_TRUE(test::spinUntil([&] { return requestsTo(c.heldPath, c.heldQuery) == 1; }));
        coordinator->signOut();
        test::runTask(std::move(flow));
        ASSERT_TRUE(test::spinUntil([&] { return coordinator->serverSignOutsInFlight() == 0; }));

        expectSignedOut(*coordinator, c.label);
        EXPECT_EQ(coordinator->lastError(), std::nullopt) << str(coordinator->lastError());
        EXPECT_EQ(changes, (QStringList { u"isWorking=true"_qs, u"isWorking=false"_qs }))
            << changes.join(u", ").toStdString();
        EXPECT_FALSE(client->auth().session()) << "the client kept the new session";
        EXPECT_EQ(test::thrownBy<backend::BackendError>(makeClient()->currentSession())->kind(),
            backend::BackendError::Kind::NotSignedIn)
            << "the next start would restore the new session";
        ASSERT_EQ(requestsTo(u"/auth/v1/logout"_qs), c.projectSessionMade ? 1 : 0);
        if (c.projectSessionMade) {
            const QString bearer = QString::fromUtf8(fake.requests().last().header("authorization")).mid(7);
            EXPECT_EQ(fake.checkAccessToken(bearer).result, test::FakeGoTrue::TokenCheck::Result::User)
                << "the project was not asked to end the new session";
        } else {
            EXPECT_EQ(fake.functionCalls().size(), functionCalls) << "the Kakao token went on to the project";
        }
    }
}

// Started before the network (autostart): the stored session keeps its user signed in while its
// renewal gets no answer, and is renewed once the project answers again; only the project's
// refusal of the refresh token signs the user out.
TEST_F(AuthCoordinatorTest, AStartWithoutNetworkKeepsTheStoredUserSignedInUntilTheProjectRefusesTheSession)
{
    const quint16 port = fake.port();
    fake.auth().setTokenTtl(60s); // too short to be used without a renewal
    const struct
    {
        const char *label;
        bool refusedWhenBack;
    } cases[] = { { "renewed when the project is back", false }, { "refused when the project is back", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        {
            const auto first = makeCoordinator();
            test::runTask(first->signInWithKakao());
            ASSERT_TRUE(first->isAuthenticated()) << str(first->lastError());
        }
        // The refresh token tells a renewed session: the access token is minted from whole seconds
        // and may come out the same when the renewal falls in the second of the sign-in.
        const QString stale = client->auth().session()->refreshToken;
        fake.close();
        client = makeClient();
        changes.clear();
        const auto coordinator = makeCoordinator();
        ASSERT_TRUE(test::spinUntil([&] { return coordinator->hasRestored(); }));
        EXPECT_TRUE(coordinator->isAuthenticated());
        EXPECT_EQ(coordinator->currentUserId(), kUser);
        EXPECT_EQ(changes, signedInChanges(kEmail));

        if (c.refusedWhenBack)
            fake.auth().revokeSessions(kUser);
        ASSERT_TRUE(fake.listen(port));
        if (c.refusedWhenBack) {
            ASSERT_TRUE(test::spinUntil([&] { return !coordinator->isAuthenticated(); }, 10s));
            const QStringList signedOut { u"currentUserId=none"_qs, u"currentEmail=none"_qs,
                u"isAuthenticated=false"_qs };
            EXPECT_EQ(changes, signedInChanges(kEmail) + signedOut);
            EXPECT_FALSE(client->auth().session());
        } else {
            ASSERT_TRUE(test::spinUntil(
                [&] { return client->auth().session() && client->auth().session()->refreshToken != stale; }, 10s))
                << "the renewal was not tried again";
            EXPECT_TRUE(coordinator->isAuthenticated());
            EXPECT_EQ(changes, signedInChanges(kEmail));
        }
        coordinator->signOut();
        ASSERT_TRUE(test::spinUntil([&] { return coordinator->serverSignOutsInFlight() == 0; }));
    }
}

} // namespace
} // namespace lumack::account
