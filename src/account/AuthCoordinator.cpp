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
#include <QDeadlineTimer>
#include <QJsonObject>

namespace lumack::account {

namespace {

/// How often a wait for the sign-outs in flight looks again.
constexpr std::chrono::milliseconds kSignOutPoll { 20 };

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

/// Ends the client's session: its stored copy at once, so that no later start signs the user in
/// again; then, after `gate` (when set) for `userId` has let the user's last records out under
/// that session, the session itself, locally and on the server. The server's outcome changes
/// nothing here, so it is only logged. `inFlight` counts this task until it ends (it may outlive
/// the coordinator, never the client).
QCoro::Task<void> globalSignOut(backend::BackendClient &client, std::shared_ptr<int> inFlight,
    AuthCoordinator::SessionEndGate gate = {}, std::optional<QUuid> userId = std::nullopt,
    std::shared_ptr<quint64> adoptions = nullptr)
{
    ++*inFlight;
    if (gate && userId && adoptions) {
        co_await client.forgetStoredSession();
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
    m_client.setSessionEndedListener([this] { sessionEnded(); });
    tasks::startDetached(restoreSession(), lcAccount(), kClassName);
}

AuthCoordinator::~AuthCoordinator()
{
    m_client.setSessionEndedListener({});
}

QCoro::Task<void> AuthCoordinator::restoreSession()
{
    co_await tasks::nextTurn(this);
    QPointer<AuthCoordinator> self(this);
    std::optional<backend::AuthSession> session;
    try {
        // Kept even when it cannot be renewed yet (no network at start): its user is signed in.
        session = co_await m_client.storedSession();
    } catch (const std::exception &) {
        // No stored session, or one the server refused: signed out, silently.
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

QCoro::Task<void> AuthCoordinator::runFlow(Steps steps, void (AuthCoordinator::*fail)(const std::exception_ptr &))
{
    QPointer<AuthCoordinator> self(this);
    setWorking(true);
    setLastError(std::nullopt);
    // A sign-out still under way has already ended the client's session and verifier (it does so
    // before asking the server), so what this flow sets up in the client survives it.
    const quint64 signOutsAtStart = m_signOuts;
    std::exception_ptr failure;
    try {
        co_await (this->*steps)(signOutsAtStart);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A flow a sign-out interrupted ends silently, whatever its steps threw afterwards.
    if (failure && !signedOutSince(signOutsAtStart))
        (this->*fail)(failure);
    setWorking(false);
}

QCoro::Task<void> AuthCoordinator::googleSteps(quint64 signOutsAtStart)
{
    QPointer<AuthCoordinator> self(this);
    const QUrl url = co_await m_client.oauthSignInUrl(
        QString(signals::wire::kGoogleProvider), QUrl(QString(signals::wire::kOAuthRedirectUrl)));
    if (!self || signedOutSince(signOutsAtStart))
        co_return;
    // A callback whose code the client finds to be of no sign-in of ours (pushed by another page)
    // is dropped, and the flow waits on for its own without showing the page again.
    QUrl page = url;
    std::optional<backend::AuthSession> exchanged;
    while (!exchanged) {
        const QUrl callback = co_await openWebAuthSession(page);
        if (!self || signedOutSince(signOutsAtStart))
            co_return;
        if (const std::optional<QString> code = callbackError(callback)) {
            setLastError(oauthErrorMessage(*code));
            co_return;
        }
        try {
            exchanged = co_await m_client.sessionFromCallback(callback);
        } catch (const backend::BackendError &error) {
            if (error.kind() != backend::BackendError::Kind::StrayCallback)
                throw;
            logging::warning(lcAccount(), kClassName,
                QStringLiteral("ignored a callback that answers no sign-in of ours: ") + error.description());
        }
        if (!self)
            co_return;
        if (!exchanged && signedOutSince(signOutsAtStart))
            co_return;
        page = QUrl();
    }
    if (signedOutSince(signOutsAtStart)) {
        adopt(*exchanged, signOutsAtStart);
        co_return;
    }
    const backend::AuthSession session = co_await m_client.currentSession();
    if (!self)
        co_return;
    adopt(session, signOutsAtStart);
}

QCoro::Task<void> AuthCoordinator::appleSteps(quint64 signOutsAtStart)
{
    QPointer<AuthCoordinator> self(this);
    const QString rawNonce = apple::makeRandomToken(apple::kTokenLength);
    const QString state = apple::makeRandomToken(apple::kTokenLength);
    const QUrl callback = co_await openWebAuthSession(
        apple::authorizeUrl(m_settings, state, apple::sha256Hex(rawNonce)), apple::expectedCallback(state));
    if (!self || signedOutSince(signOutsAtStart))
        co_return;
    const apple::CallbackOutcome outcome = apple::readCallback(callback, state);
    if (const auto *refused = std::get_if<apple::Refused>(&outcome)) {
        setLastError(refused->message);
    } else if (const auto *idToken = std::get_if<apple::IdToken>(&outcome)) {
        const backend::AuthSession session
            = co_await m_client.signInWithIdToken(QString(signals::wire::kAppleProvider), idToken->token, rawNonce);
        if (!self)
            co_return;
        adopt(session, signOutsAtStart);
    }
}

QCoro::Task<void> AuthCoordinator::kakaoSteps(quint64 signOutsAtStart)
{
    QPointer<AuthCoordinator> self(this);
    const QString accessToken = co_await m_kakaoWebLogin->signIn();
    if (!self || signedOutSince(signOutsAtStart))
        co_return;
    QJsonObject body;
    body.insert(QLatin1StringView("accessToken"), accessToken);
    const QJsonValue reply
        = co_await m_client.invokeFunction(QString(signals::wire::kKakaoAuthFunction), std::move(body));
    if (!self || signedOutSince(signOutsAtStart))
        co_return;
    const KakaoAuthResponse answer = decodeKakaoAuth(reply);
    const backend::OneTimeTokenOutcome outcome = co_await m_client.verifyOneTimeToken(answer.email, answer.token);
    if (!self)
        co_return;
    if (outcome.session)
        adopt(*outcome.session, signOutsAtStart);
    else if (!signedOutSince(signOutsAtStart))
        setLastError(messages::kKakaoNoSession);
}

void AuthCoordinator::adopt(const backend::AuthSession &session, quint64 signOutsAtStart)
{
    if (!signedOutSince(signOutsAtStart)) {
        applySession(session);
        return;
    }
    logging::info(lcAccount(), kClassName,
        QStringLiteral("a sign-out came while the sign-in was being completed; its new session is ended"));
    endClientSession();
}

void AuthCoordinator::endClientSession()
{
    tasks::startDetached(globalSignOut(m_client, m_serverSignOuts), lcAccount(), kClassName);
}

void AuthCoordinator::sessionEnded()
{
    if (!m_isAuthenticated && !m_currentUserId)
        return;
    logging::info(lcAccount(), kClassName, QStringLiteral("the session ended: the server refused to renew it"));
    setCurrentUserId(std::nullopt);
    setCurrentEmail(std::nullopt);
    setAuthenticated(false);
}

QCoro::Task<void> AuthCoordinator::signOutsEnded(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    const std::shared_ptr<int> inFlight = m_serverSignOuts;
    while (*inFlight > 0 && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::min(
            kSignOutPoll, std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration())));
}

void AuthCoordinator::signOut()
{
    if (const QPointer<WebAuthSession> pending = std::exchange(m_pendingSession, nullptr))
        pending->cancel();
    // The Kakao page too: a sign-in the user completed after signing out must not sign them in.
    m_kakaoWebLogin->cancel();
    ++m_signOuts;
    const std::optional<QUuid> leaving = m_currentUserId;
    // The state first: recording stops and hands over its final records, which the gate lets out
    // under the session that is about to end; its stored copy is gone before that.
    setCurrentUserId(std::nullopt);
    setCurrentEmail(std::nullopt);
    setAuthenticated(false);
    setLastError(std::nullopt);
    tasks::startDetached(
        globalSignOut(m_client, m_serverSignOuts, m_beforeSessionEnds, leaving, m_adoptions), lcAccount(), kClassName);
}

QCoro::Task<QUrl> AuthCoordinator::openWebAuthSession(QUrl url, QUrl callback)
{
    if (callback.isEmpty())
        callback = QUrl(QString(signals::wire::kOAuthRedirectUrl));
    std::unique_ptr<WebAuthSession> session = m_sessions.create(url, callback);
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
