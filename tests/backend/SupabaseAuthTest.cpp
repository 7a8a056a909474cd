// Sign-in, storage, refresh and sign-out of SupabaseClient against the loopback project, with the
// client's and the project's clocks pinned.

#include "backend/BackendError.h"
#include "backend/supabase/AuthWire.h"
#include "backend/supabase/SessionStoreFile.h"
#include "backend/supabase/SupabaseClient.h"
#include "backend/supabase/SupabaseHttp.h"
#include "signals/ClientIds.h"
#include "signals/Logging.h"
#include "support/FakeSupabase.h"
#include "support/SpinUntil.h"
#include "support/TaskRunner.h"
#include "support/TickBuilder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace lumack::backend {
namespace {

using namespace std::chrono_literals;
using test::FakeSupabase;
using test::runTask;
using test::thrownBy;

const QUuid kUser = *signals::uuidFromText(u"5F1C0000-0000-4000-8000-0000000000A1");
const QString kEmail = QStringLiteral("kim@example.com");
const QUrl kRedirect(QStringLiteral("ruvo-mac://oauth/callback"));

std::string str(const QString &text)
{
    return text.toStdString();
}

SelectQuery ownSessions()
{
    return SelectQuery { QStringLiteral("computer_sessions"),
        { RowFilter { QStringLiteral("user_id"), RowFilter::Op::Eq, signals::uuidText(kUser) } }, std::nullopt };
}

class SupabaseAuthTest : public ::testing::Test
{
public: // the case tables below reach in through member pointers and lambdas
    void SetUp() override
    {
        ASSERT_TRUE(fake.listen());
        projectUrl = fake.url();
        ASSERT_TRUE(folder.isValid());
        fake.setClock([this] { return serverNow; });
        fake.auth().setAuthUser(kUser, kEmail);
        m_previousSink = logging::setSink([this](QtMsgType, const QString &line) { diagnostics.append(line); });
    }

    void TearDown() override
    {
        logging::setSink(m_previousSink);
        // Whatever a test did, no diagnostic line may carry a token or a verifier.
        for (const QString &line : std::as_const(diagnostics)) {
            EXPECT_FALSE(line.contains(u"eyJ")) << str(line);
            for (const QString &secret : std::as_const(secrets))
                EXPECT_FALSE(line.contains(secret)) << str(line);
        }
    }

    std::unique_ptr<SupabaseClient> makeClient(std::chrono::milliseconds checkInterval = 1h)
    {
        return std::make_unique<SupabaseClient>(projectUrl, fake.anonKey(), network,
            SupabaseClientOptions { .sessionStore = std::make_unique<SessionStoreFile>(storePath()),
                .clock = [this] { return clientNow; },
                .refreshCheckInterval = checkInterval });
    }

    QString storePath() const { return folder.filePath(QStringLiteral("session.json")); }

    authwire::StoredAuth stored() const
    {
        QFile file(storePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return authwire::decodeStored(file.readAll(), projectUrl).stored;
    }

    void advance(std::chrono::seconds by)
    {
        serverNow += by;
        clientNow += by;
    }

    /// Moves both clocks to `left` before the expiry of `session`.
    void leave(const AuthSession &session, std::chrono::seconds left)
    {
        const auto by = std::chrono::duration_cast<std::chrono::seconds>(*session.expiresAt - left - clientNow);
        advance(by);
    }

    AuthSession remember(AuthSession session)
    {
        secrets << session.accessToken << session.refreshToken;
        return session;
    }

    /// The browser's part: opens the authorize URL and returns where the project redirects.
    QUrl followAuthorize(const QUrl &url)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302)
            << reply->readAll().toStdString();
        return QUrl::fromEncoded(reply->rawHeader("Location"));
    }

    AuthSession signInWithGoogle(SupabaseClient &client)
    {
        const QUrl callback = followAuthorize(runTask(client.oauthSignInUrl(QStringLiteral("google"), kRedirect)));
        secrets << stored().codeVerifier;
        return remember(runTask(client.sessionFromCallback(callback)));
    }

    AuthSession signInWithApple(SupabaseClient &client)
    {
        const QString rawNonce = QStringLiteral("raw-nonce-of-this-sign-in");
        const QString hashed
            = QString::fromLatin1(QCryptographicHash::hash(rawNonce.toUtf8(), QCryptographicHash::Sha256).toHex());
        return remember(
            runTask(client.signInWithIdToken(QStringLiteral("apple"), fake.auth().mintIdToken(hashed), rawNonce)));
    }

    AuthSession signInWithKakao(SupabaseClient &client)
    {
        const QJsonObject answer = runTask(client.invokeFunction(QStringLiteral("kakao-auth"),
                                               { { QStringLiteral("accessToken"), QStringLiteral("kakao") } }))
                                       .toObject();
        const OneTimeTokenOutcome outcome
            = runTask(client.verifyOneTimeToken(answer.value(u"email").toString(), answer.value(u"token").toString()));
        EXPECT_TRUE(outcome.session);
        EXPECT_EQ(outcome.user.id, kUser);
        return remember(outcome.session.value_or(AuthSession {}));
    }

    int requestsTo(const QByteArray &method, const QString &path) const
    {
        return static_cast<int>(std::count_if(fake.requests().cbegin(), fake.requests().cend(),
            [&](const test::HttpRequest &request) { return request.method == method && request.path == path; }));
    }

    /// The fake's URL, also while it is closed.
    QUrl projectUrl;
    signals::Instant serverNow = test::at("2025-03-01T09:00:00Z");
    signals::Instant clientNow = serverNow;
    QTemporaryDir folder;
    FakeSupabase fake;
    QNetworkAccessManager network;
    QStringList diagnostics;
    QStringList secrets;

private:
    logging::Sink m_previousSink;
};

using Grant = AuthSession (SupabaseAuthTest::*)(SupabaseClient &);

TEST_F(SupabaseAuthTest, EachGrantGivesASessionThatOutlivesRestartsAndRefreshesBeforeExpiry)
{
    struct Case
    {
        const char *label;
        Grant signIn;
    };
    const Case cases[] = {
        { "OAuth code with PKCE", &SupabaseAuthTest::signInWithGoogle },
        { "ID token with nonce", &SupabaseAuthTest::signInWithApple },
        { "one-time token", &SupabaseAuthTest::signInWithKakao },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(storePath());
        const int refreshesBefore = fake.auth().refreshes();
        auto client = makeClient();
        const AuthSession session = (this->*c.signIn)(*client);
        EXPECT_EQ(session.userId, kUser);
        EXPECT_EQ(str(session.email), str(kEmail));
        EXPECT_EQ(session.expiresAt, clientNow + 3600s);
        runTask(client->select(ownSessions()));
        EXPECT_EQ(fake.requests().last().header("authorization"), "Bearer " + session.accessToken.toUtf8());

        client = makeClient(); // a restart
        EXPECT_EQ(runTask(client->currentSession()), session);

        leave(session, 100s);
        const AuthSession refreshed = remember(runTask(client->currentSession()));
        EXPECT_EQ(fake.auth().refreshes(), refreshesBefore + 1);
        EXPECT_NE(refreshed.accessToken, session.accessToken);
        EXPECT_NE(refreshed.refreshToken, session.refreshToken);
        EXPECT_EQ(refreshed.expiresAt, clientNow + 3600s);

        client = makeClient(); // the rotated tokens were stored
        EXPECT_EQ(runTask(client->currentSession()), refreshed);
        runTask(client->select(ownSessions()));
        EXPECT_EQ(fake.requests().last().header("authorization"), "Bearer " + refreshed.accessToken.toUtf8());
    }
}

TEST_F(SupabaseAuthTest, TheVerifierOfAnOAuthSignInSurvivesARestartAndServesOnce)
{
    auto client = makeClient();
    const QUrl url = runTask(client->oauthSignInUrl(QStringLiteral("google"), kRedirect));
    const QString verifier = stored().codeVerifier;
    secrets << verifier;
    ASSERT_GE(verifier.size(), 43);
    ASSERT_LE(verifier.size(), 128);
    EXPECT_FALSE(url.toString().contains(verifier));
    EXPECT_EQ(str(url.path()), "/auth/v1/authorize");
    const QUrlQuery query(url);
    EXPECT_EQ(str(query.queryItemValue(u"provider"_qs)), "google");
    EXPECT_EQ(str(query.queryItemValue(u"redirect_to"_qs, QUrl::FullyDecoded)), "ruvo-mac://oauth/callback");
    EXPECT_EQ(str(query.queryItemValue(u"code_challenge_method"_qs)), "s256");
    EXPECT_EQ(str(query.queryItemValue(u"code_challenge"_qs)), str(authwire::codeChallenge(verifier)));

    const QUrl callback = followAuthorize(url);
    client = makeClient(); // restarted while the browser was open
    const AuthSession session = remember(runTask(client->sessionFromCallback(callback)));
    EXPECT_EQ(session.userId, kUser);
    EXPECT_TRUE(stored().codeVerifier.isEmpty());
    EXPECT_EQ(stored().session, session);

    const std::optional<BackendError> again = thrownBy<BackendError>(client->sessionFromCallback(callback));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), BackendError::Kind::Invalid);
    EXPECT_EQ(str(again->description()), "No OAuth sign-in is pending");
}

TEST_F(SupabaseAuthTest, RefusedSignInsCarryTheServersCodeAndMessage)
{
    struct Case
    {
        const char *label;
        std::function<std::optional<BackendError>(SupabaseAuthTest &, SupabaseClient &)> attempt;
        BackendError::Kind kind;
        int status;
        const char *code;
        const char *message; ///< the end of the description
    };
    const auto callbackOf = [](SupabaseAuthTest &t, SupabaseClient &client) {
        return t.followAuthorize(runTask(client.oauthSignInUrl(QStringLiteral("google"), kRedirect)));
    };
    const Case cases[] = {
        { "code exchanged with another sign-in's verifier",
            [&](SupabaseAuthTest &t, SupabaseClient &client) {
                const QUrl callback = callbackOf(t, client);
                runTask(client.oauthSignInUrl(QStringLiteral("google"), kRedirect));
                return thrownBy<BackendError>(client.sessionFromCallback(callback));
            },
            BackendError::Kind::StrayCallback, 400, "bad_code_verifier",
            "code challenge does not match previously saved code verifier" },
        { "code used twice",
            [&](SupabaseAuthTest &t, SupabaseClient &client) {
                const QUrl callback = callbackOf(t, client);
                t.remember(runTask(client.sessionFromCallback(callback)));
                runTask(client.oauthSignInUrl(QStringLiteral("google"), kRedirect));
                return thrownBy<BackendError>(client.sessionFromCallback(callback));
            },
            BackendError::Kind::StrayCallback, 404, "flow_state_not_found",
            "invalid flow state, no valid flow state found" },
        { "code older than five minutes",
            [&](SupabaseAuthTest &t, SupabaseClient &client) {
                const QUrl callback = callbackOf(t, client);
                t.advance(301s);
                return thrownBy<BackendError>(client.sessionFromCallback(callback));
            },
            BackendError::Kind::Http, 422, "flow_state_expired", "invalid flow state, flow state has expired" },
        { "callback carrying the provider's refusal",
            [](SupabaseAuthTest &, SupabaseClient &client) {
                return thrownBy<BackendError>(client.sessionFromCallback(QUrl(QStringLiteral(
                    "ruvo-mac://oauth/"
                    "callback#error=access_denied&error_code=access_denied&error_description=User+cancelled"))));
            },
            BackendError::Kind::Invalid, 0, "access_denied", "access_denied: User cancelled" },
        { "ID token with another nonce",
            [](SupabaseAuthTest &t, SupabaseClient &client) {
                return thrownBy<BackendError>(client.signInWithIdToken(
                    QStringLiteral("apple"), t.fake.auth().mintIdToken(QStringLiteral("00ff")), QStringLiteral("raw")));
            },
            BackendError::Kind::Http, 400, "invalid_request", "Nonces mismatch" },
        { "ID token of another issuer",
            [](SupabaseAuthTest &, SupabaseClient &client) {
                return thrownBy<BackendError>(
                    client.signInWithIdToken(QStringLiteral("apple"), QStringLiteral("a.b.c"), QStringLiteral("raw")));
            },
            BackendError::Kind::Http, 400, "invalid_request", "Bad ID token" },
        { "one-time token used twice",
            [](SupabaseAuthTest &t, SupabaseClient &client) {
                const QString token = t.fake.auth().mintOneTimeToken();
                t.remember(*runTask(client.verifyOneTimeToken(kEmail, token)).session);
                return thrownBy<BackendError>(client.verifyOneTimeToken(kEmail, token));
            },
            BackendError::Kind::Http, 403, "otp_expired", "Token has expired or is invalid" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(storePath());
        auto client = makeClient();
        const std::optional<BackendError> error = c.attempt(*this, *client);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(error->httpStatus(), c.status);
        EXPECT_EQ(str(error->code()), c.code);
        EXPECT_TRUE(error->description().endsWith(QString::fromUtf8(c.message))) << str(error->description());
        EXPECT_FALSE(error->description().contains(u"eyJ")) << str(error->description());
    }
}

// A URL on the scheme can come from any page: one that answers no sign-in of this client leaves
// the pending sign-in, and the verifier its own callback needs, as they were.
TEST_F(SupabaseAuthTest, AStrayCallbackLeavesThePendingSignInToItsOwnCallback)
{
    auto client = makeClient();
    const QUrl own = followAuthorize(runTask(client->oauthSignInUrl(QStringLiteral("google"), kRedirect)));
    const QString verifier = stored().codeVerifier;
    secrets << verifier;
    QTemporaryDir elsewhere;
    SupabaseClient other(fake.url(), fake.anonKey(), network,
        SupabaseClientOptions {
            .sessionStore = std::make_unique<SessionStoreFile>(elsewhere.filePath(QStringLiteral("session.json"))) });
    const QUrl othersCallback = followAuthorize(runTask(other.oauthSignInUrl(QStringLiteral("google"), kRedirect)));
    const struct
    {
        const char *label;
        QUrl callback;
    } strays[] = {
        { "no code", QUrl(QStringLiteral("ruvo-mac://oauth/callback?state=x")) },
        { "a code never issued", QUrl(QStringLiteral("ruvo-mac://oauth/callback?code=not-issued")) },
        { "the code of another client's sign-in", othersCallback },
    };
    for (const auto &stray : strays) {
        SCOPED_TRACE(stray.label);
        const std::optional<BackendError> error = thrownBy<BackendError>(client->sessionFromCallback(stray.callback));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), BackendError::Kind::StrayCallback) << str(error->description());
        EXPECT_EQ(stored().codeVerifier, verifier);
        EXPECT_FALSE(client->auth().session());
    }
    const AuthSession session = remember(runTask(client->sessionFromCallback(own)));
    EXPECT_EQ(session.userId, kUser);
    EXPECT_TRUE(stored().codeVerifier.isEmpty());
}

TEST_F(SupabaseAuthTest, AVerifiedTokenWithoutASessionGivesTheUserAndSignsNobodyIn)
{
    fake.auth().setVerifyWithoutSession(true);
    auto client = makeClient();
    const OneTimeTokenOutcome outcome = runTask(client->verifyOneTimeToken(kEmail, fake.auth().mintOneTimeToken()));
    EXPECT_EQ(outcome.user, (AuthUser { kUser, kEmail }));
    EXPECT_FALSE(outcome.session);
    EXPECT_EQ(thrownBy<BackendError>(client->currentSession())->kind(), BackendError::Kind::NotSignedIn);
    EXPECT_FALSE(QFile::exists(storePath()));
}

TEST_F(SupabaseAuthTest, TheTimeLeftDecidesBetweenTheTokenARefreshAndAFailure)
{
    enum class Server { Answers, Failing, RefusesTheToken };
    enum class Outcome { SameToken, NewToken, RefreshError, SessionEnded };
    struct Case
    {
        const char *label;
        std::chrono::seconds left;
        Server server;
        Outcome outcome;
    };
    const Case cases[] = {
        { "more than two minutes left", 121s, Server::Answers, Outcome::SameToken },
        { "under two minutes", 119s, Server::Answers, Outcome::NewToken },
        { "under two minutes, refresh failing", 110s, Server::Failing, Outcome::SameToken },
        { "under ninety seconds, refresh failing", 89s, Server::Failing, Outcome::RefreshError },
        { "past expiry", -10s, Server::Answers, Outcome::NewToken },
        { "refresh token refused", 110s, Server::RefusesTheToken, Outcome::SessionEnded },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(storePath());
        fake.clearFaults();
        auto client = makeClient();
        const AuthSession session = signInWithKakao(*client);
        QList<std::optional<AuthSession>> changes;
        QObject::connect(&client->auth(), &SupabaseAuth::sessionChanged,
            [&changes](const std::optional<AuthSession> &changed) { changes.append(changed); });
        leave(session, c.left);
        if (c.server == Server::Failing)
            fake.addFault("POST", u"/auth/v1/token"_qs,
                FakeSupabase::Fault { .status = 503, .body = R"({"message":"upstream unavailable"})" });
        if (c.server == Server::RefusesTheToken)
            fake.auth().revokeSessions(kUser);

        const int tokenRequests = requestsTo("POST", u"/auth/v1/token"_qs);
        switch (c.outcome) {
        case Outcome::SameToken:
            EXPECT_EQ(runTask(client->auth().accessToken()), session.accessToken);
            EXPECT_TRUE(changes.isEmpty());
            break;
        case Outcome::NewToken: {
            const QString token = runTask(client->auth().accessToken());
            secrets << token;
            EXPECT_NE(token, session.accessToken);
            ASSERT_EQ(changes.size(), 1);
            EXPECT_EQ(changes.first()->accessToken, token);
            EXPECT_EQ(stored().session, changes.first());
            break;
        }
        case Outcome::RefreshError:
            EXPECT_EQ(thrownBy<BackendError>(client->auth().accessToken())->httpStatus(), 503);
            EXPECT_EQ(client->auth().session(), session) << "a failed refresh keeps the session for a later one";
            break;
        case Outcome::SessionEnded: {
            const std::optional<BackendError> error = thrownBy<BackendError>(client->auth().accessToken());
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), BackendError::Kind::NotSignedIn);
            EXPECT_TRUE(error->description().contains(u"refresh_token_not_found")) << str(error->description());
            EXPECT_EQ(changes, (QList<std::optional<AuthSession>> { std::nullopt }));
            EXPECT_FALSE(QFile::exists(storePath()));
            EXPECT_EQ(runTask(client->auth().accessToken()), fake.anonKey()) << "nobody is signed in any more";
            break;
        }
        }
        const int expectedRefreshes = c.outcome == Outcome::SameToken && c.server == Server::Answers ? 0 : 1;
        EXPECT_EQ(requestsTo("POST", u"/auth/v1/token"_qs) - tokenRequests, expectedRefreshes);
    }
}

// The client's wall clock may be far from the project's: a token's time left runs from the
// arrival of its answer on the client's own clock, whatever instant the project names.
TEST_F(SupabaseAuthTest, AClockFarFromTheProjectsNeitherRefreshesEveryRequestNorMissesTheExpiry)
{
    fake.auth().setTokenTtl(600s);
    const std::chrono::seconds offsets[] = { 1h, -1h }; // the client's clock fast, then slow
    for (const std::chrono::seconds offset : offsets) {
        SCOPED_TRACE(offset.count());
        QFile::remove(storePath());
        clientNow = serverNow + offset;
        auto client = makeClient();
        const AuthSession session = signInWithApple(*client);
        EXPECT_EQ(session.expiresAt, clientNow + 600s);
        const int refreshes = fake.auth().refreshes();
        for (int i = 0; i < 3; ++i)
            runTask(client->select(ownSessions()));
        EXPECT_EQ(fake.auth().refreshes(), refreshes) << "a fresh token was refreshed";

        advance(500s); // 100 s left by either clock
        runTask(client->select(ownSessions()));
        EXPECT_EQ(fake.auth().refreshes(), refreshes + 1) << "the token was not refreshed ahead of expiry";
        const AuthSession refreshed = remember(*client->auth().session());
        EXPECT_EQ(fake.requests().last().header("authorization"), "Bearer " + refreshed.accessToken.toUtf8());
        EXPECT_EQ(refreshed.expiresAt, clientNow + 600s);
    }
}

TEST_F(SupabaseAuthTest, SessionAnswersOutOfBoundsAreMalformedAndSignNobodyIn)
{
    const auto answer = [](const QByteArray &expiresIn, const QByteArray &metadata) {
        return R"({"access_token":"a","refresh_token":"r","token_type":"bearer","expires_in":)" + expiresIn
            + R"(,"user":{"id":"5f1c0000-0000-4000-8000-0000000000a1","user_metadata":{"pad":")" + metadata + R"("}}})";
    };
    struct Case
    {
        const char *label;
        QByteArray body;
        const char *description;
    };
    const Case cases[] = {
        { "a lifetime past any clock", answer("9000000000000000000", "x"),
            "Malformed answer to sign-in (id_token): the answer is not a session" },
        { "a body over the auth limit", answer("3600", QByteArray(SupabaseHttp::kMaxAuthBodyBytes, 'x')),
            "Malformed answer: the body exceeds 1048576 bytes" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fake.addFault("POST", u"/auth/v1/token"_qs, FakeSupabase::Fault { .status = 200, .body = c.body });
        auto client = makeClient();
        const std::optional<BackendError> error
            = thrownBy<BackendError>(client->signInWithIdToken(u"apple"_qs, u"id-token"_qs, {}));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), BackendError::Kind::MalformedAnswer);
        EXPECT_EQ(str(error->description()), c.description);
        EXPECT_FALSE(client->auth().session());
        EXPECT_FALSE(QFile::exists(storePath()));
    }
}

TEST_F(SupabaseAuthTest, ConcurrentCallersShareOneRefreshInFlight)
{
    auto client = makeClient();
    const AuthSession session = signInWithApple(*client);
    leave(session, 100s);
    // The refresh's answer is held back so that every request below starts while it is out.
    fake.addFault("POST", u"/auth/v1/token"_qs, FakeSupabase::Fault { .delay = 200ms });
    fake.clearRequests();

    QCoro::Task<QJsonArray> first = client->select(ownSessions());
    QCoro::Task<QJsonValue> second = client->invokeFunction(u"timeline-event-notify"_qs, {});
    QCoro::Task<AuthSession> third = client->currentSession();
    QCoro::Task<QJsonArray> fourth = client->select(ownSessions());
    runTask(std::move(first));
    runTask(std::move(second));
    const AuthSession refreshed = remember(runTask(std::move(third)));
    runTask(std::move(fourth));

    EXPECT_EQ(requestsTo("POST", u"/auth/v1/token"_qs), 1);
    EXPECT_NE(refreshed.accessToken, session.accessToken);
    for (const test::HttpRequest &request : fake.requests()) {
        if (request.path.startsWith(u"/rest/") || request.path.startsWith(u"/functions/")) {
            EXPECT_EQ(request.header("authorization"), "Bearer " + refreshed.accessToken.toUtf8()) << str(request.path);
        }
    }
}

TEST_F(SupabaseAuthTest, ARotatedRefreshTokenSentAgainEndsTheSessionEverywhere)
{
    auto first = makeClient();
    const AuthSession session = signInWithGoogle(*first);
    auto second = makeClient(); // a second instance restored from the same storage
    EXPECT_EQ(runTask(second->currentSession()), session);

    leave(session, 100s);
    remember(runTask(first->currentSession()));
    const std::optional<BackendError> reuse = thrownBy<BackendError>(second->currentSession());
    ASSERT_TRUE(reuse);
    EXPECT_EQ(reuse->kind(), BackendError::Kind::NotSignedIn);
    EXPECT_TRUE(reuse->description().contains(u"refresh_token_already_used")) << str(reuse->description());
    EXPECT_FALSE(second->auth().session());

    // The server ended the whole session on the reuse: the rotated token is refused too.
    leave(*first->auth().session(), 100s);
    EXPECT_EQ(thrownBy<BackendError>(first->currentSession())->kind(), BackendError::Kind::NotSignedIn);
}

TEST_F(SupabaseAuthTest, ARequestRefusedForAnExpiredTokenIsRetriedOnceAfterOneRefresh)
{
    struct Case
    {
        const char *label;
        QByteArray method;
        QString path;
        std::function<QCoro::Task<void>(SupabaseClient &)> call;
        bool refusedAgain; ///< the retry is refused too
    };
    const auto select = [](SupabaseClient &client) -> QCoro::Task<void> { co_await client.select(ownSessions()); };
    const auto notify = [](SupabaseClient &client) -> QCoro::Task<void> {
        co_await client.invokeFunction(u"timeline-event-notify"_qs, {});
    };
    const QString table = u"/rest/v1/computer_sessions"_qs;
    const QString function = u"/functions/v1/timeline-event-notify"_qs;
    const Case cases[] = {
        { "table read", "GET", table, select, false },
        { "function", "POST", function, notify, false },
        { "table read refused again", "GET", table, select, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fake.clearFaults();
        QFile::remove(storePath());
        auto client = makeClient();
        signInWithKakao(*client);
        // The project's clock runs ahead of the client's: the client believes its token fresh.
        serverNow += 3601s;
        if (c.refusedAgain) {
            const QByteArray expired = R"({"code":"PGRST303","message":"JWT expired","details":null,"hint":null})";
            fake.addFault(c.method, c.path, FakeSupabase::Fault { .status = 401, .body = expired }, -1);
        }
        fake.clearRequests();

        if (c.refusedAgain) {
            const std::optional<BackendError> error = thrownBy<BackendError>(c.call(*client));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->httpStatus(), 401);
            EXPECT_EQ(str(error->code()), "PGRST303");
        } else {
            runTask(c.call(*client));
        }
        ASSERT_EQ(fake.requests().size(), 3);
        EXPECT_EQ(str(fake.requests()[0].path), str(c.path));
        EXPECT_EQ(str(fake.requests()[1].path), "/auth/v1/token");
        EXPECT_EQ(str(fake.requests()[2].path), str(c.path));
        EXPECT_EQ(
            fake.requests()[2].header("authorization"), "Bearer " + client->auth().session()->accessToken.toUtf8());
        secrets << client->auth().session()->accessToken << client->auth().session()->refreshToken;
        serverNow = clientNow;
    }
}

TEST_F(SupabaseAuthTest, SignOutEndsTheLocalSessionWhateverTheServerAnswers)
{
    struct Case
    {
        const char *label;
        int status; ///< 0: the server's own answer
        bool thrown;
    };
    const Case cases[] = {
        { "signed out on the server", 0, false },
        { "token refused", 401, false },
        { "session already gone", 403, false },
        { "user already gone", 404, false },
        { "server failure", 500, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fake.clearFaults();
        auto client = makeClient();
        const AuthSession session = signInWithApple(*client);
        runTask(client->oauthSignInUrl(u"google"_qs, kRedirect)); // a sign-in left pending
        if (c.status > 0)
            fake.addFault("POST", u"/auth/v1/logout"_qs,
                FakeSupabase::Fault { .status = c.status, .body = R"({"code":"x","message":"refused"})" });
        fake.clearRequests();

        if (c.thrown) {
            EXPECT_EQ(thrownBy<BackendError>(client->signOut())->httpStatus(), c.status);
        } else {
            runTask(client->signOut());
        }
        ASSERT_EQ(fake.requests().size(), 1);
        EXPECT_EQ(fake.requests().first().rawQuery, "scope=global");
        EXPECT_EQ(fake.requests().first().header("authorization"), "Bearer " + session.accessToken.toUtf8());
        EXPECT_FALSE(client->auth().session());
        EXPECT_FALSE(QFile::exists(storePath())) << "neither the session nor the pending verifier is kept";
        EXPECT_FALSE(makeClient()->auth().session());
    }
    // The server ended every session of the user: the refresh token of the first case is dead.
    auto client = makeClient();
    const AuthSession session = signInWithApple(*client);
    runTask(client->signOut());
    client->setSession(session);
    leave(session, 100s);
    EXPECT_EQ(thrownBy<BackendError>(client->currentSession())->kind(), BackendError::Kind::NotSignedIn);
}

// The session is forgotten on this machine before the server is asked anything: a process that
// ends while the server's answer is awaited (a quit, no network) never finds it again.
TEST_F(SupabaseAuthTest, SignOutForgetsTheStoredSessionBeforeAnyRequest)
{
    struct Case
    {
        const char *label;
        std::chrono::seconds left;
        QStringList paths; ///< of the requests the sign-out sends, in order
    };
    const Case cases[] = {
        { "a fresh token", 3000s, { u"/auth/v1/logout"_qs } },
        { "an expired token, renewed only to end the session", -10s, { u"/auth/v1/token"_qs, u"/auth/v1/logout"_qs } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fake.clearFaults();
        QFile::remove(storePath());
        auto client = makeClient();
        const AuthSession session = signInWithKakao(*client);
        ASSERT_TRUE(stored().session);
        leave(session, c.left);
        fake.addFault({}, {}, FakeSupabase::Fault { .delay = 300ms }, -1);
        fake.clearRequests();

        QCoro::Task<void> signingOut = client->signOut();
        ASSERT_TRUE(test::spinUntil([&] { return !fake.requests().isEmpty(); }));
        EXPECT_FALSE(QFile::exists(storePath())) << "the session was still stored when the server was asked";
        EXPECT_FALSE(client->auth().session());
        runTask(std::move(signingOut));

        QStringList paths;
        for (const test::HttpRequest &request : fake.requests())
            paths << request.path;
        EXPECT_EQ(paths, c.paths);
        const test::HttpRequest &logout = fake.requests().last();
        EXPECT_EQ(logout.rawQuery, "scope=global");
        const QString bearer = QString::fromUtf8(logout.header("authorization")).mid(7);
        secrets << bearer;
        EXPECT_EQ(bearer == session.accessToken, c.paths.size() == 1);
        EXPECT_EQ(fake.checkAccessToken(bearer).result, test::FakeGoTrue::TokenCheck::Result::User)
            << "the server was asked with a token it no longer takes";
        EXPECT_FALSE(client->auth().session()) << "the renewed session was adopted";
        EXPECT_FALSE(QFile::exists(storePath()));
    }
}

// With no network (or a server in trouble) a refresh keeps the session and is tried again until an
// answer comes; only the server's refusal of the refresh token ends the session.
TEST_F(SupabaseAuthTest, ARefreshWithoutAnAnswerKeepsTheSessionAndIsRetriedUntilOneComes)
{
    const quint16 port = fake.port();
    struct Case
    {
        const char *label;
        bool refusedWhenBack;
        int moreFailedCallers; ///< callers refused for want of an answer before the server is back
    };
    const Case cases[]
        = { { "the server renews it when back", false, 0 }, { "the server refuses it when back", true, 0 },
              { "failures of other callers meanwhile do not put the retry off", false, 6 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(storePath());
        auto client = makeClient();
        const AuthSession session = signInWithApple(*client);
        leave(session, 30s); // too little left to be handed out without a refresh
        fake.close();

        client = makeClient(); // a start without network
        QList<std::optional<AuthSession>> changes;
        int refused = 0;
        QObject::connect(&client->auth(), &SupabaseAuth::sessionChanged,
            [&changes](const std::optional<AuthSession> &changed) { changes.append(changed); });
        QObject::connect(&client->auth(), &SupabaseAuth::sessionRefused, [&refused] { ++refused; });
        EXPECT_EQ(thrownBy<BackendError>(client->currentSession())->kind(), BackendError::Kind::Network);
        EXPECT_EQ(runTask(client->storedSession()), session) << "the stored user is not signed in";
        EXPECT_EQ(stored().session, session);
        for (int i = 0; i < c.moreFailedCallers; ++i)
            EXPECT_EQ(thrownBy<BackendError>(client->currentSession())->kind(), BackendError::Kind::Network);

        if (c.refusedWhenBack)
            fake.auth().revokeSessions(kUser);
        ASSERT_TRUE(fake.listen(port));
        ASSERT_TRUE(test::spinUntil([&] { return changes.size() >= 2; }, 10s)) << "no retry reached the server";
        if (c.refusedWhenBack) {
            EXPECT_FALSE(changes.last());
            EXPECT_EQ(refused, 1);
            EXPECT_FALSE(QFile::exists(storePath()));
            EXPECT_EQ(thrownBy<BackendError>(client->storedSession())->kind(), BackendError::Kind::NotSignedIn);
        } else {
            ASSERT_TRUE(changes.last());
            const AuthSession renewed = remember(*changes.last());
            EXPECT_EQ(renewed.userId, kUser);
            EXPECT_NE(renewed.accessToken, session.accessToken);
            EXPECT_EQ(stored().session, renewed);
            EXPECT_EQ(refused, 0);
        }
    }
}

TEST_F(SupabaseAuthTest, AnIdleSessionRefreshesItselfAheadOfExpiryAndTellsObservers)
{
    auto client = makeClient(10ms);
    QList<std::optional<AuthSession>> changes;
    QObject::connect(&client->auth(), &SupabaseAuth::sessionChanged,
        [&changes](const std::optional<AuthSession> &changed) { changes.append(changed); });
    const AuthSession session = signInWithGoogle(*client);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first(), session);

    leave(session, 115s);
    QElapsedTimer waited;
    waited.start();
    while (changes.size() < 2 && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(changes.size(), 2) << "no refresh without any caller";
    const AuthSession refreshed = remember(*changes.last());
    EXPECT_NE(refreshed.accessToken, session.accessToken);
    EXPECT_EQ(fake.auth().refreshes(), 1);
    EXPECT_EQ(stored().session, refreshed);

    runTask(client->signOut());
    ASSERT_EQ(changes.size(), 3);
    EXPECT_FALSE(changes.last());

    auto restarted = makeClient();
    QList<std::optional<AuthSession>> restored;
    QObject::connect(&restarted->auth(), &SupabaseAuth::sessionChanged,
        [&restored](const std::optional<AuthSession> &changed) { restored.append(changed); });
    EXPECT_EQ(runTask(restarted->auth().accessToken()), fake.anonKey());
    EXPECT_TRUE(restored.isEmpty()) << "nothing was stored, so nothing is announced";
}

// The refresh the client does on its own ahead of expiry reaches a joined realtime channel, which
// carries the new token from then on and keeps hearing changes past the old token's expiry.
TEST_F(SupabaseAuthTest, ARefreshAheadOfExpiryIsPushedToAJoinedChannel)
{
    auto client = makeClient(10ms);
    const AuthSession session = signInWithGoogle(*client);
    const QString userText = session.userId.toString(QUuid::WithoutBraces);
    auto channel = client->channel(QStringLiteral("affector_source_state:") + userText);
    channel->listen(RealtimeChange::Type::Insert, QStringLiteral("public"), QStringLiteral("affector_source_state"),
        RowFilter { QStringLiteral("user_id"), RowFilter::Op::Eq, userText });
    QList<RealtimeChange> heard;
    QObject::connect(channel.get(), &RealtimeChannel::changeReceived,
        [&heard](const RealtimeChange &change) { heard.append(change); });
    runTask(channel->subscribe());

    leave(session, 115s);
    const auto pushedTokens = [this] {
        QStringList tokens;
        for (const test::FakeRealtime::ReceivedFrame &received :
            fake.realtime().received(QStringLiteral("access_token")))
            tokens << received.frame.value(u"payload").toObject().value(u"access_token").toString();
        return tokens;
    };
    QElapsedTimer waited;
    waited.start();
    while (pushedTokens().isEmpty() && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(fake.auth().refreshes(), 1);
    const AuthSession refreshed = remember(runTask(client->currentSession()));
    ASSERT_EQ(pushedTokens(), QStringList { refreshed.accessToken }) << "the channel was not given the new token";

    advance(300s); // the first token has expired by now
    fake.realtime().confirmTokens();
    runTask(client->upsert({ QStringLiteral("affector_source_state"),
        QJsonArray { QJsonObject { { QStringLiteral("user_id"), userText },
            { QStringLiteral("source_id"), QStringLiteral("mac.idle") }, { QStringLiteral("is_paused"), true } } },
        QStringLiteral("user_id,source_id"), false }));
    waited.restart();
    while (heard.isEmpty() && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(heard.size(), 1);
    runTask(channel->unsubscribe());
}

} // namespace
} // namespace lumack::backend
