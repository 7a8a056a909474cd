#pragma once

#include "backend/BackendClient.h"
#include "backend/supabase/RealtimeSocket.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace lumack::backend {

/// The hosted backend: PostgREST tables and edge functions over HTTP, realtime channels over one
/// WebSocket (RealtimeSocket) opened while any channel is subscribed.
///
/// Every request carries the project's anonymous key as `apikey` and, as bearer, the access token
/// of the session set with `setSession` (the anonymous key while none is set). Requests go through
/// the shared network manager so connections stay alive between them. Nothing is logged, and no
/// error description ever contains a token or key.
///
/// Sign-in and sign-out are not implemented yet: the auth operations throw `NotAvailable`. Until
/// then the session is whatever the owner sets programmatically; a new access token is handed on
/// to the joined realtime channels.
///
/// Main thread only. The client must outlive the tasks it returns.
class SupabaseClient final : public BackendClient
{
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout { 30'000 };

    /// `projectUrl` is the project's base URL (a trailing slash is ignored); `network` is not owned
    /// and must outlive the client. A request without any answer for `requestTimeout` fails with a
    /// `Network` error, so a silent server cannot stall the caller forever.
    SupabaseClient(QUrl projectUrl, QString anonKey, QNetworkAccessManager &network,
        std::chrono::milliseconds requestTimeout = kDefaultRequestTimeout);
    ~SupabaseClient() override;

    /// How the realtime connection keeps time; takes effect from its next connection attempt.
    void setRealtimeTimings(RealtimeTimings timings);

    /// Adopts `session`: its access token becomes the bearer of every later request.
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
    QCoro::Task<AuthSession> verifyOneTimeToken(QString email, QString token) override;
    QCoro::Task<void> signOut() override;

    std::shared_ptr<RealtimeChannel> channel(QString name) override;

private:
    struct Answer
    {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
    };

    QNetworkRequest restRequest(const QString &table, const QByteArray &query, bool writes) const;
    QNetworkRequest baseRequest(const QString &path) const;
    /// Sends and waits; a failure status or a missing answer is thrown as `BackendError`.
    QCoro::Task<Answer> send(QByteArray verb, QNetworkRequest request, QByteArray body);

    QUrl m_projectUrl;
    QString m_anonKey;
    QNetworkAccessManager &m_network;
    std::chrono::milliseconds m_requestTimeout;
    std::optional<AuthSession> m_session;
    std::unique_ptr<RealtimeSocket> m_realtime; ///< its channels hold it weakly
};

} // namespace lumack::backend
