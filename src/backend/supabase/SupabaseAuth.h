#pragma once

#include "backend/BackendClient.h"
#include "backend/supabase/AuthWire.h"
#include "backend/supabase/FlightSignal.h"
#include "backend/supabase/SessionStore.h"
#include "signals/WallClock.h"

#include <QDeadlineTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace lumack::backend {

class SupabaseHttp;
struct HttpAnswer;

/// The signed-in state of a hosted-backend client: sign-in with the auth server's three grants
/// (PKCE code, ID token, one-time token), the session kept in a `SessionStore` across runs, token
/// refresh, and sign-out.
///
/// Expiry: a session the server gives expires `expires_in` after its answer arrived, measured on
/// this machine (the server's `expires_at` is an instant of its clock, which the local one may be
/// hours apart from). For a session received in this run the time left is the lesser of that
/// instant against `clock` and a monotonic deadline, so that neither a wall clock set back nor a
/// monotonic clock stopped during suspend makes a token look fresher than it is; a session restored
/// from storage or adopted by `setSession` has its stored instant alone.
///
/// Freshness: a session with less than `kRefreshMargin` left is refreshed before its token is
/// handed out, and one with less than `kExpiryMargin` left is never handed out (a refresh that
/// fails then fails the caller). While signed in, a check every `checkInterval` refreshes ahead of
/// expiry on its own, so that long-lived users of the token (realtime channels) get the new one
/// through `sessionChanged`. Concurrent callers share one refresh in flight. Refresh tokens
/// rotate: each is sent once; when the server refuses one (already used, unknown, revoked) the
/// session ends (`sessionRefused`). Only that ends it: a refresh that gets no answer, or an answer
/// of server trouble (5xx, 408, 429), keeps the session and is tried again after
/// `kFirstRetryDelay`, doubling with each retry up to `kMaxRetryDelay`, and at once when the
/// system reports the network reachable again.
///
/// The stored session is loaded on first need; every operation waits for that load. Tokens and
/// verifiers never appear in diagnostics or error descriptions.
///
/// Main thread only. Must outlive the tasks it returns.
class SupabaseAuth final : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kRefreshMargin { 120 };
    static constexpr std::chrono::seconds kExpiryMargin { 90 };
    static constexpr std::chrono::milliseconds kDefaultCheckInterval { 30'000 };
    static constexpr std::chrono::milliseconds kFirstRetryDelay { 1'000 };
    static constexpr std::chrono::milliseconds kMaxRetryDelay { 60'000 };

    /// `http` is not owned and must outlive this object; `clock` decides every expiry question.
    SupabaseAuth(SupabaseHttp &http, std::unique_ptr<SessionStore> store, signals::WallClock clock,
        std::chrono::milliseconds checkInterval = kDefaultCheckInterval, QObject *parent = nullptr);
    ~SupabaseAuth() override;

    /// The bearer to send now: the user's fresh access token, or the anon key when nobody is signed
    /// in. Throws when a needed refresh fails and no usable token is left: the refresh's own error
    /// while the session lasts, `NotSignedIn` once the server has ended it.
    QCoro::Task<QString> accessToken();
    /// The bearer to retry with once after the server refused `rejected` as expired: the current
    /// token when another caller has refreshed since, else the token of a new refresh. Throws
    /// `NotSignedIn` when the session is gone, or the refresh's error.
    QCoro::Task<QString> accessTokenAfterRejection(QString rejected);

    /// The session as it is now: no loading, no refresh.
    std::optional<AuthSession> session() const;
    /// Where the session is kept (the store's location).
    QString storageLocation() const;

    /// The signed-in session, refreshed as above; `NotSignedIn` when there is none.
    QCoro::Task<AuthSession> currentSession();
    /// The signed-in session as `currentSession` gives it, except that a refresh failing for want
    /// of an answer (see above) gives the session as it is, its token possibly expired, instead of
    /// the failure: its user is still signed in and the refresh goes on being retried. For adopting
    /// the session kept from an earlier run at a start without network. `NotSignedIn` when there is
    /// none or the server refused its refresh token.
    QCoro::Task<AuthSession> storedSession();
    /// The authorize URL of an OAuth sign-in with `provider` and PKCE; the verifier is stored with
    /// the session data until `sessionFromCallback` uses it (a later call replaces it).
    QCoro::Task<QUrl> oauthSignInUrl(QString provider, QUrl redirectTo);
    /// Exchanges the code of the browser's callback URL with the stored verifier. An error in the
    /// callback (query or fragment) is thrown with its code and description. A callback without a
    /// code, or whose code the server holds for no sign-in with this verifier (404
    /// flow_state_not_found, 400 bad_code_verifier), is thrown as `StrayCallback` and leaves the
    /// verifier in place; any other refusal spends it.
    QCoro::Task<AuthSession> sessionFromCallback(QUrl callback);
    QCoro::Task<AuthSession> signInWithIdToken(QString provider, QString idToken, QString nonce);
    QCoro::Task<OneTimeTokenOutcome> verifyOneTimeToken(QString email, QString token);
    /// Ends the session locally first: the session and any pending verifier are dropped, and the
    /// stored copy is removed before any request is sent, so that a process ending while the
    /// server is asked never finds the session again. Then asks the server to end every session
    /// of the user (global scope) with the ended session's token, refreshed first with its own
    /// refresh token when it has expired (the new session is not adopted). An answer other than
    /// success or 401/403/404 (the session was already gone), or no answer, is thrown afterwards.
    QCoro::Task<void> signOut();
    /// Removes the stored copy of the session now and keeps it out of the store for the rest of
    /// the run (through its refreshes) while the session itself goes on serving requests until
    /// `signOut`; a later sign-in is stored again. For the last deliveries of a user who signed out.
    QCoro::Task<void> forgetStoredSession();

    /// Adopts `session` as if signed in (no request; stored); `std::nullopt` ends the session.
    void setSession(std::optional<AuthSession> session);

Q_SIGNALS:
    /// After the stored session is loaded (only when there is one), every sign-in and refresh (a
    /// new access token), and with `std::nullopt` when the session ends.
    void sessionChanged(const std::optional<lumack::backend::AuthSession> &session);
    /// The server refused the refresh token of the current session, which has now ended (after
    /// `sessionChanged` with `std::nullopt`). Not emitted for `signOut` or `setSession`.
    void sessionRefused();

private:
    QCoro::Task<void> ensureLoaded();
    QCoro::Task<void> load();
    QCoro::Task<AuthSession> usableSession();
    QCoro::Task<void> refreshShared();
    QCoro::Task<void> refreshNow();
    QCoro::Task<void> persist();
    QCoro::Task<HttpAnswer> post(QString pathAndQuery, QJsonObject body, QString bearer);
    QCoro::Task<AuthSession> signInWith(QString grant, QJsonObject body);
    /// A session received now, with the monotonic deadline of its lifetime.
    struct Received
    {
        AuthSession session;
        QDeadlineTimer deadline;
    };
    Received sessionOf(const HttpAnswer &answer, const QString &operation) const;
    std::optional<Received> receivedFrom(const QJsonObject &body) const;
    /// Adopts `session` (or ends the session): stores it, tells observers, (re)arms the check.
    /// `deadline` bounds the session's lifetime monotonically when it was received in this run.
    QCoro::Task<void> change(
        std::optional<AuthSession> session, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    void onCheck();
    /// A refresh failed without ending the session: try again after the next backoff delay.
    void scheduleRetry();
    void retryNow();
    /// Refreshes in a task of its own when the session needs it and no refresh is under way;
    /// a failure is logged after `failurePrefix`.
    void refreshInBackground(QString failurePrefix);
    std::chrono::microseconds remaining(const AuthSession &session) const;

    SupabaseHttp &m_http;
    std::unique_ptr<SessionStore> m_store;
    signals::WallClock m_clock;
    authwire::StoredAuth m_state;
    QDeadlineTimer m_deadline { QDeadlineTimer::Forever }; ///< of `m_state.session`; forever when unknown
    QTimer m_check;
    QTimer m_retry; ///< single shot; active while a failed refresh waits to be tried again
    std::chrono::milliseconds m_retryDelay { kFirstRetryDelay }; ///< of the next retry
    bool m_watchingReachability = false;

    bool m_loaded = false;
    bool m_loading = false;
    FlightSignal m_loadLanded;

    bool m_refreshing = false;
    FlightSignal m_refreshLanded;

    /// The user whose session `forgetStoredSession` keeps out of the store; none after a sign-in.
    std::optional<QUuid> m_unstoredUser;
    quint64 m_changes = 0; ///< state changes so far
    quint64 m_written = 0; ///< state changes the store holds
    bool m_writing = false;
    FlightSignal m_writeLanded;
};

} // namespace lumack::backend
