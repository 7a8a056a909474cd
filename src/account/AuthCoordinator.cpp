#include "account/AuthCoordinator.h"

#include "account/AppleWebSignIn.h"
#include "account/SignInErrors.h"
#include "account/SignInMessages.h"
#include "account/WebAuthWatch.h"
#include "backend/BackendError.h"
#include "signals/Logging.h"
#include "signals/Tasks.h"
#include "signals/WireIdentifiers.h"

#include <QCoroTimer>
#include <QJsonObject>

namespace lumack::account {

namespace {

/// How often a sign-in waiting for a server sign-out looks again.
constexpr std::chrono::milliseconds kSignOutPoll { 50 };

constexpr char kClassName[] = "AuthCoordinator";

/// What "kakao-auth" answers: the user's e-mail address and a one-time token for it.
struct KakaoAuthResponse
{
    QString email;
    QString token;
};

KakaoAuthResponse decodeKakaoAuth(const QJsonValue &answer)
{
    const QJsonObject object = answer.toObject();
    const QJsonValue email = object.value(QStringLiteral("email"));
    const QJsonValue token = object.value(QStringLiteral("token"));
    if (!email.isString() || !token.isString())
        throw backend::BackendError(backend::BackendError::Kind::MalformedAnswer,
            QStringLiteral("The answer of %1 lacks the text email or token").arg(signals::wire::kKakaoAuthFunction));
    return KakaoAuthResponse { email.toString(), token.toString() };
}

/// Ends the user's sessions on the server, after `gate` (when set) for `userId`; the outcome
/// changes nothing here, so it is only logged. `inFlight` counts this task until it ends (it may
/// outlive the coordinator, never the client).
QCoro::Task<void> globalSignOut(backend::BackendClient &client, std::shared_ptr<int> inFlight,
    AuthCoordinator::SessionEndGate gate, std::optional<QUuid> userId, std::shared_ptr<quint64> adoptions)
{
    ++*inFlight;
    if (gate && userId) {
        const quint64 adoptedBefore = *adoptions;
        co_await gate(*userId);
        // A sign-in during the gate holds the client's session now; ending every session of the
        // user would end that one too.
        if (*adoptions != adoptedBefore) {
            logging::info(
                lcAccount(), kClassName, QStringLiteral("server sign-out skipped: signed in again meanwhile"));
            --*inFlight;
            co_return;
        }
    }
    try {
        co_await client.signOut();
    } catch (const backend::BackendError &error) {
        logging::info(lcAccount(), kClassName, QStringLiteral("server sign-out failed: ") + error.description());
    }
    --*inFlight;
}

bool isUserCancel(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const WebAuthError &error) {
        return error.isCancelledByUser();
    } catch (...) {
        return false;
    }
}

} // namespace

AuthCoordinator::AuthCoordinator(backend::BackendClient &client, WebAuthSessions &sessions, FormPoster &poster,
    SignInSettings settings, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_sessions(sessions)
    , m_settings(settings)
    , m_kakaoWebLogin(new KakaoWebLogin(sessions, poster, std::move(settings), this))
{
    tasks::startDetached(restoreSession(), lcAccount(), kClassName);
}

QCoro::Task<void> AuthCoordinator::restoreSession()
{
    co_await tasks::nextTurn(this);
    QPointer<AuthCoordinator> self(this);
    std::optional<backend::AuthSession> session;
    try {
        session = co_await m_client.currentSession();
    } catch (const std::exception &) {
        // No stored session, or one that can no longer be used: signed out, silently.
    }
    if (!self)
        co_return;
    if (session)
        applySession(*session);
    else
        setAuthenticated(false);
    m_hasRestored = true;
    Q_EMIT sessionRestored();
}

QCoro::Task<void> AuthCoordinator::signInWithGoogle()
{
    return runFlow(&AuthCoordinator::googleSteps, &AuthCoordinator::failSignIn);
}

QCoro::Task<void> AuthCoordinator::signInWithApple()
{
    return runFlow(&AuthCoordinator::appleSteps, &AuthCoordinator::failSignIn);
}

QCoro::Task<void> AuthCoordinator::signInWithKakao()
{
    return runFlow(&AuthCoordinator::kakaoSteps, &AuthCoordinator::failKakaoSignIn);
}

QCoro::Task<void> AuthCoordinator::runFlow(
    QCoro::Task<void> (AuthCoordinator::*steps)(), void (AuthCoordinator::*fail)(const std::exception_ptr &))
{
    QPointer<AuthCoordinator> self(this);
    setWorking(true);
    setLastError(std::nullopt);
    // A server sign-out still under way ends the client's session and its PKCE verifier when it
    // completes; the flow starts after it, so that what it sets up survives.
    while (*m_serverSignOuts > 0) {
        co_await QCoro::sleepFor(kSignOutPoll);
        if (!self)
            co_return;
    }
    std::exception_ptr failure;
    try {
        co_await (this->*steps)();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        (this->*fail)(failure);
    setWorking(false);
}

QCoro::Task<void> AuthCoordinator::googleSteps()
{
    QPointer<AuthCoordinator> self(this);
    const QUrl url = co_await m_client.oauthSignInUrl(
        QString(signals::wire::kGoogleProvider), QUrl(QString(signals::wire::kOAuthRedirectUrl)));
    if (!self)
        co_return;
    const QUrl callback = co_await openWebAuthSession(url);
    if (!self)
        co_return;
    if (const std::optional<QString> code = callbackError(callback)) {
        setLastError(oauthErrorMessage(*code));
        co_return;
    }
    co_await m_client.sessionFromCallback(callback);
    if (!self)
        co_return;
    const backend::AuthSession session = co_await m_client.currentSession();
    if (!self)
        co_return;
    applySession(session);
}

QCoro::Task<void> AuthCoordinator::appleSteps()
{
    QPointer<AuthCoordinator> self(this);
    const QString rawNonce = apple::makeRandomToken(apple::kTokenLength);
    const QString state = apple::makeRandomToken(apple::kTokenLength);
    const QUrl callback
        = co_await openWebAuthSession(apple::authorizeUrl(m_settings, state, apple::sha256Hex(rawNonce)));
    if (!self)
        co_return;
    const apple::CallbackOutcome outcome = apple::readCallback(callback, state);
    if (const auto *refused = std::get_if<apple::Refused>(&outcome)) {
        setLastError(refused->message);
    } else if (const auto *idToken = std::get_if<apple::IdToken>(&outcome)) {
        const backend::AuthSession session
            = co_await m_client.signInWithIdToken(QString(signals::wire::kAppleProvider), idToken->token, rawNonce);
        if (!self)
            co_return;
        applySession(session);
    }
}

QCoro::Task<void> AuthCoordinator::kakaoSteps()
{
    QPointer<AuthCoordinator> self(this);
    const QString accessToken = co_await m_kakaoWebLogin->signIn();
    if (!self)
        co_return;
    QJsonObject body;
    body.insert(QLatin1StringView("accessToken"), accessToken);
    const QJsonValue reply
        = co_await m_client.invokeFunction(QString(signals::wire::kKakaoAuthFunction), std::move(body));
    if (!self)
        co_return;
    const KakaoAuthResponse answer = decodeKakaoAuth(reply);
    const backend::OneTimeTokenOutcome outcome = co_await m_client.verifyOneTimeToken(answer.email, answer.token);
    if (!self)
        co_return;
    if (outcome.session)
        applySession(*outcome.session);
    else
        setLastError(messages::kKakaoNoSession);
}

void AuthCoordinator::signOut()
{
    if (const QPointer<WebAuthSession> pending = std::exchange(m_pendingSession, nullptr))
        pending->cancel();
    // The Kakao page too: a sign-in the user completed after signing out must not sign them in.
    m_kakaoWebLogin->cancel();
    const std::optional<QUuid> leaving = m_currentUserId;
    // The state first: recording stops and hands over its final records, which the gate lets out
    // under the session that is about to end.
    setCurrentUserId(std::nullopt);
    setCurrentEmail(std::nullopt);
    setAuthenticated(false);
    setLastError(std::nullopt);
    tasks::startDetached(
        globalSignOut(m_client, m_serverSignOuts, m_beforeSessionEnds, leaving, m_adoptions), lcAccount(), kClassName);
}

QCoro::Task<QUrl> AuthCoordinator::openWebAuthSession(QUrl url)
{
    std::unique_ptr<WebAuthSession> session = m_sessions.create(url, QUrl(QString(signals::wire::kOAuthRedirectUrl)));
    if (!session)
        throw WebAuthError(QString(kErrorDomain), kCannotStartCode, messages::kCannotOpenWindow);
    const WebAuthWatch watch(*session);
    // A page shown by an earlier flow is replaced, not cancelled: that flow still ends by itself.
    m_pendingSession = session.get();
    if (!session->start()) {
        m_pendingSession = nullptr;
        throw WebAuthError(QString(kErrorDomain), kCannotStartCode, messages::kCannotOpenWindow);
    }
    QPointer<AuthCoordinator> self(this);
    const WebAuthEnding ending = co_await watch.ended();
    if (self && m_pendingSession == session.get())
        m_pendingSession = nullptr;
    if (ending.callback)
        co_return *ending.callback;
    if (ending.failure)
        throw WebAuthError::fromFailure(*ending.failure);
    throw WebAuthError(QString(kErrorDomain), kNoCallbackCode, messages::kNoCallback);
}

void AuthCoordinator::applySession(const backend::AuthSession &session)
{
    ++*m_adoptions;
    setCurrentUserId(session.userId);
    setCurrentEmail(session.email.isEmpty() ? std::nullopt : std::optional<QString>(session.email));
    setAuthenticated(true);
    setLastError(std::nullopt);
}

void AuthCoordinator::failSignIn(const std::exception_ptr &failure)
{
    if (isUserCancel(failure))
        return;
    setLastError(friendlyMessage(describeFailure(failure)));
}

void AuthCoordinator::failKakaoSignIn(const std::exception_ptr &failure)
{
    if (isUserCancel(failure))
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const LoginError &error) {
        if (error.kind() == LoginError::Kind::Kakao)
            setLastError(kakaoErrorMessage(error.code()));
        return;
    } catch (...) { }
    setLastError(friendlyMessage(describeFailure(failure)));
}

void AuthCoordinator::setAuthenticated(bool value)
{
    if (std::exchange(m_isAuthenticated, value) != value)
        Q_EMIT isAuthenticatedChanged(value);
}

void AuthCoordinator::setCurrentUserId(const std::optional<QUuid> &value)
{
    if (std::exchange(m_currentUserId, value) != value)
        Q_EMIT currentUserIdChanged(value);
}

void AuthCoordinator::setCurrentEmail(const std::optional<QString> &value)
{
    if (std::exchange(m_currentEmail, value) != value)
        Q_EMIT currentEmailChanged(value);
}

void AuthCoordinator::setWorking(bool value)
{
    if (std::exchange(m_isWorking, value) != value)
        Q_EMIT isWorkingChanged(value);
}

void AuthCoordinator::setLastError(const std::optional<QString> &value)
{
    if (std::exchange(m_lastError, value) != value)
        Q_EMIT lastErrorChanged(value);
}

} // namespace lumack::account
