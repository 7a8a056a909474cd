#pragma once

#include "account/FormPoster.h"
#include "account/KakaoWebLogin.h"
#include "account/SignInSettings.h"
#include "account/WebAuthSession.h"
#include "backend/BackendClient.h"

#include <QCoroTask>
#include <QLatin1StringView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace lumack::account {

/// The single owner of the user's signed-in state. Signs in with Google (the backend's OAuth with
/// PKCE), Apple (Apple's web sign-in, answered through a backend function) or Kakao (KakaoWebLogin,
/// then the backend function "kakao-auth" and a one-time token), signs out, and at creation adopts
/// the session the backend client kept from an earlier run.
///
/// The published state changes only through these operations; the coordinator does not watch the
/// client for later changes (expiry, a sign-out elsewhere). Each change signal is emitted after its
/// member changed, and only when it changed; within one operation the members change in a fixed
/// order (see each operation).
///
/// Main thread only: every operation starts there and every awaited step resumes there, so the
/// user interface can call `signOut()` while a flow waits. A second sign-in while one runs is not
/// refused (the panel disables its buttons while `isWorking`). The client, the sessions factory and
/// the poster must outlive the coordinator; a flow still running when it is destroyed ends quietly.
class AuthCoordinator final : public QObject
{
    Q_OBJECT
public:
    /// Domain and codes of the errors `openWebAuthSession` raises itself.
    static constexpr QLatin1StringView kErrorDomain { "MacAuthCoordinator" };
    static constexpr int kNoCallbackCode = -1;
    static constexpr int kCannotStartCode = -2;

    /// Starts restoring the stored session on the next turn of the event loop (so the creator can
    /// connect to the signals first) and returns at once.
    AuthCoordinator(backend::BackendClient &client, WebAuthSessions &sessions, FormPoster &poster,
        SignInSettings settings, QObject *parent = nullptr);

    bool isAuthenticated() const { return m_isAuthenticated; }
    const std::optional<QUuid> &currentUserId() const { return m_currentUserId; }
    /// None when the user has no e-mail address.
    const std::optional<QString> &currentEmail() const { return m_currentEmail; }
    /// A sign-in flow runs.
    bool isWorking() const { return m_isWorking; }
    /// The session kept from an earlier run has been adopted or found missing (`sessionRestored`).
    bool hasRestored() const { return m_hasRestored; }
    /// The Korean message of the last failed sign-in.
    const std::optional<QString> &lastError() const { return m_lastError; }

    // The sign-in flows never throw: each ends with `isWorking` false and, on a failure the user
    // should hear of, `lastError` set. Cancels (by the user, or by `signOut`) are silent.
    QCoro::Task<void> signInWithGoogle();
    QCoro::Task<void> signInWithApple();
    QCoro::Task<void> signInWithKakao();

    /// Cancels a sign-in page being shown, clears the user, the e-mail address, `isAuthenticated`
    /// and `lastError` at once, in this order, and then, in the background, awaits the gate set
    /// by `setBeforeSessionEnds` (with the user who signed out) before it asks the server to end
    /// every session of the user (global scope; its outcome ignored) and the client forgets the
    /// session. `isWorking` is left to the flow that was interrupted.
    void signOut();

    /// What must happen with the session still held between a sign-out and the end of that
    /// session: delivering what the user's recording produced, with the user's own token. The gate
    /// must end by itself within a few seconds and never throw; it may outlive the coordinator
    /// (it is counted in `serverSignOutsInFlight`), so it must not refer to it. When a session was
    /// adopted while the gate ran, the server sign-out is skipped: it would end that session too.
    using SessionEndGate = std::function<QCoro::Task<void>(QUuid userId)>;
    void setBeforeSessionEnds(SessionEndGate gate) { m_beforeSessionEnds = std::move(gate); }
    /// How many of the server sign-outs started by `signOut` still wait for the server. The
    /// backend client must outlive them: an owner that destroys it (at quit, in a test) waits
    /// for zero first or accepts that their outcome is never read.
    int serverSignOutsInFlight() const { return *m_serverSignOuts; }

    /// Shows `url` in a web authentication session that accepts the "ruvo-mac" scheme back; returns
    /// the callback URL. Throws `WebAuthError`: the session's own failure (a user's cancel keeps
    /// `isCancelledByUser`), or `kErrorDomain` with `kCannotStartCode` / `kNoCallbackCode`.
    QCoro::Task<QUrl> openWebAuthSession(QUrl url);

    /// Adopts `session`: user, e-mail address (none when empty), `isAuthenticated` true and
    /// `lastError` none, in this order.
    void applySession(const backend::AuthSession &session);

Q_SIGNALS:
    void isAuthenticatedChanged(bool isAuthenticated);
    void currentUserIdChanged(const std::optional<QUuid> &userId);
    void currentEmailChanged(const std::optional<QString> &email);
    void isWorkingChanged(bool isWorking);
    void lastErrorChanged(const std::optional<QString> &message);
    /// The session kept from an earlier run was adopted or found missing; once, after creation.
    void sessionRestored();

private:
    QCoro::Task<void> restoreSession();
    /// One sign-in: `isWorking` on and the message cleared, `steps`, then `fail` with what they
    /// threw, and `isWorking` off. Steps that find the coordinator gone end without touching it.
    QCoro::Task<void> runFlow(
        QCoro::Task<void> (AuthCoordinator::*steps)(), void (AuthCoordinator::*fail)(const std::exception_ptr &));
    QCoro::Task<void> googleSteps();
    QCoro::Task<void> appleSteps();
    QCoro::Task<void> kakaoSteps();
    /// Sets the message of a failed Google or Apple flow.
    void failSignIn(const std::exception_ptr &failure);
    /// Sets the message of a failed Kakao flow.
    void failKakaoSignIn(const std::exception_ptr &failure);

    void setAuthenticated(bool value);
    void setCurrentUserId(const std::optional<QUuid> &value);
    void setCurrentEmail(const std::optional<QString> &value);
    void setWorking(bool value);
    void setLastError(const std::optional<QString> &value);

    backend::BackendClient &m_client;
    WebAuthSessions &m_sessions;
    SignInSettings m_settings;
    bool m_isAuthenticated = false;
    std::optional<QUuid> m_currentUserId;
    std::optional<QString> m_currentEmail;
    bool m_isWorking = false;
    bool m_hasRestored = false;
    std::optional<QString> m_lastError;
    KakaoWebLogin *m_kakaoWebLogin; ///< child
    std::shared_ptr<int> m_serverSignOuts = std::make_shared<int>(0); ///< shared with the background tasks
    QPointer<WebAuthSession> m_pendingSession; ///< the page shown now, for `signOut`; owned by its flow
    SessionEndGate m_beforeSessionEnds;
    /// Sessions adopted so far; shared with the sign-outs waiting for their gate.
    std::shared_ptr<quint64> m_adoptions = std::make_shared<quint64>(0);
};

} // namespace lumack::account
