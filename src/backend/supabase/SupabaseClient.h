#pragma once

#include "backend/BackendClient.h"
#include "backend/supabase/RealtimeSocket.h"
#include "backend/supabase/SessionStore.h"
#include "backend/supabase/SupabaseAuth.h"
#include "backend/supabase/SupabaseHttp.h"
#include "signals/WallClock.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace lumack::backend {

struct SupabaseClientOptions
{
    /// A request without any answer for this long fails with a `Network` error, so a silent
    /// server cannot stall the caller forever.
    std::chrono::milliseconds requestTimeout { 30'000 };
    /// Where the session is kept between runs; none: it lasts as long as the client.
    std::unique_ptr<SessionStore> sessionStore;
    /// Decides every expiry question of the session.
    signals::WallClock clock = &signals::systemWallClock;
    /// How often a signed-in client checks whether its session needs a refresh ahead of expiry.
    std::chrono::milliseconds refreshCheckInterval = SupabaseAuth::kDefaultCheckInterval;
};

/// The hosted backend: PostgREST tables, edge functions and auth over HTTP, realtime channels
/// over one WebSocket (RealtimeSocket) opened while any channel is subscribed.
///
/// Every request carries the project's anonymous key as `apikey` and, as bearer, the signed-in
/// user's fresh access token (the anonymous key while nobody is signed in; see `SupabaseAuth` for
/// sign-in, storage and refresh). A table or function request refused because the token expired
/// is retried once after a refresh, never more. Requests go through the given network manager so
/// connections stay alive between them. Nothing is logged, and no error description ever contains
/// a token or key.
///
/// A new access token (sign-in, refresh) is handed on to the joined realtime channels.
///
/// Main thread only. The client must outlive the tasks it returns.
class SupabaseClient final : public BackendClient
{
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout { 30'000 };

    /// `projectUrl` is the project's base URL (a trailing slash is ignored); `network` is not owned
    /// and must outlive the client.
    SupabaseClient(
        QUrl projectUrl, QString anonKey, QNetworkAccessManager &network, SupabaseClientOptions options = {});
    ~SupabaseClient() override;

    /// The signed-in state: tokens, storage, `sessionChanged`.
    SupabaseAuth &auth() { return *m_auth; }

    /// How the realtime connection keeps time; takes effect from its next connection attempt.
    void setRealtimeTimings(RealtimeTimings timings);

    /// Adopts `session` without asking the server: its access token becomes the bearer of every
    /// later request.
    void setSession(AuthSession session);
    void clearSession();

    QCoro::Task<QJsonArray> select(SelectQuery query) override;
    QCoro::Task<void> upsert(UpsertRequest request) override;
    QCoro::Task<void> update(UpdateRequest request) override;
    QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonObject body) override;

    QCoro::Task<AuthSession> currentSession() override;
    QCoro::Task<QUrl> oauthSignInUrl(QString provider, QUrl redirectTo) override;
    QCoro::Task<AuthSession> sessionFromCallback(QUrl callback) override;
    QCoro::Task<AuthSession> signInWithIdToken(QString provider, QString idToken, QString nonce) override;
    QCoro::Task<OneTimeTokenOutcome> verifyOneTimeToken(QString email, QString token) override;
    QCoro::Task<void> signOut() override;

    std::shared_ptr<RealtimeChannel> channel(QString name) override;

private:
    using RequestFor = std::function<QNetworkRequest(const QString &bearer)>;

    QNetworkRequest restRequest(
        const QString &table, const QByteArray &query, bool writes, const QString &bearer) const;
    /// Sends with the fresh bearer; after a refusal of that token as expired, once more with the
    /// token of a refresh. With `onlyFor`, the bearer is that user's session or nothing is sent:
    /// `NotSignedIn` is thrown when nobody or another user is signed in, at either send.
    QCoro::Task<HttpAnswer> sendAsUser(
        QByteArray verb, RequestFor request, QByteArray body, std::optional<QUuid> onlyFor = std::nullopt);
    /// The access token of `userId`'s session; throws `NotSignedIn` when that is not the session held.
    QCoro::Task<QString> accessTokenOf(QUuid userId);

    SupabaseHttp m_http;
    std::unique_ptr<SupabaseAuth> m_auth;
    std::unique_ptr<RealtimeSocket> m_realtime; ///< its channels hold it weakly
};

} // namespace lumack::backend
