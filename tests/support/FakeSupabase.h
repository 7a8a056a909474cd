#pragma once

#include "FakeAppleSignIn.h"
#include "FakeGoTrue.h"
#include "FakeKakaoOAuth.h"
#include "FakePostgrest.h"
#include "FakeRealtime.h"
#include "LoopbackHttpServer.h"
#include "signals/Instant.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace lumack::test {

/// A loopback stand-in for a hosted Supabase project, close enough on the wire for real clients:
///
/// - the gateway: every request needs `apikey` equal to the anon key (401 otherwise), except the
///   browser's `/auth/v1/authorize`; the bearer token is the anon key (or absent) for the anonymous
///   role, a token registered with `addUser`, or an access token of the auth server (`checkAccessToken`);
///   an unknown token is refused (401), an expired one too (REST: PGRST303 "JWT expired");
/// - `/auth/v1/…`: the auth server (FakeGoTrue, reached through `auth()`);
/// - `/rest/v1/<table>`: PostgREST over the four tables, with row-level security (FakePostgrest);
/// - `/rest/v1/` itself: 403, like a hosted project probed with the anon key;
/// - `POST /functions/v1/<name>`: recorded and answered 200 with a JSON body (see
///   `setFunctionAnswer`) for "timeline-event-notify" and every name given an answer; "kakao-auth"
///   without one is the stand-in that turns any `{"accessToken"}` into `{"email","token"}`, a
///   one-time token of the auth user; any other name is 404 NOT_FOUND;
/// - `POST /functions/v1/apple-web-callback`, deployed without JWT verification (Apple's form post
///   carries no key): takes Apple's form post (`state` with `id_token`, or `error`) and answers 303
///   to "ruvo-mac://oauth/callback#id_token=…&state=…" or "…#error=…&state=…"; anything but a
///   form post with those fields is 400;
/// - Kakao's OAuth service at `/oauth/authorize` and `/oauth/token` (FakeKakaoOAuth, `kakao()`) and
///   Apple's web sign-in page at `/auth/authorize` (FakeAppleSignIn, `apple()`, its return URL the
///   project's apple-web-callback), outside parties reached without a key;
/// - `GET /fake-provider/id-token?nonce=<SHA-256 hex of the raw nonce>`: `{"id_token"}` of the
///   provider stand-in for the auth user;
/// - `GET /realtime/v1/websocket?apikey=<anon key>&vsn=1.0.0` upgraded to a WebSocket on the same
///   port: the realtime service (FakeRealtime), which hears of every committed table change. The
///   gateway refuses a missing or wrong `apikey` (401) and the socket any `vsn` but 1.0.0 (403);
///   an expired token is refused by REST (401 PGRST303) and by channel joins;
/// - every answer has a `Date` header: the pinned text, else the fake's clock.
///
/// Every request is kept for assertions (also those answered by a fault), and faults can be set
/// for chosen requests. Main thread only.
class FakeFaults;

class FakeSupabase final : public QObject
{
    Q_OBJECT
public:
    /// What to do instead of (or before) the normal answer. A request takes effect, or not, when it
    /// arrives; `delay` only holds back its answer (and later answers on that connection).
    struct Fault
    {
        int status = 0; ///< > 0: answer this status with `body` and `headers` instead
        QByteArray body; ///< sent as JSON when it parses as JSON, else as text
        HttpHeaders headers;
        std::chrono::milliseconds delay { 0 };
        bool dropConnection = false; ///< close the connection without an answer (after `delay`)
    };

    struct FunctionCall
    {
        QString name;
        QJsonValue body; ///< the parsed JSON body (undefined when it did not parse)
        std::optional<QUuid> userId;
    };

    static constexpr QLatin1StringView kDefaultAnonKey { "fake-anon-key" };

    explicit FakeSupabase(QObject *parent = nullptr);
    ~FakeSupabase() override;

    /// Listens on 127.0.0.1:`port` (0: any free port).
    bool listen(quint16 port = 0);
    quint16 port() const;
    /// "http://127.0.0.1:<port>".
    QUrl url() const;
    /// Stops listening and drops every connection; later requests are refused by the system.
    void close();
    int connectionCount() const;

    using TokenCheck = FakeGoTrue::TokenCheck;

    void setAnonKey(const QString &key) { m_anonKey = key; }
    const QString &anonKey() const { return m_anonKey; }
    /// `token` authenticates `userId` as a bearer token.
    void addUser(const QUuid &userId, const QString &token);
    /// From `at` on (by the fake's clock), the `addUser` token `token` is refused as expired.
    void setTokenExpiry(const QString &token, signals::Instant at) { m_tokenExpiry.insert(token, at); }
    /// What `bearer` is worth to the project's gateway and to realtime joins: Anonymous (empty or
    /// the anon key), User (an `addUser` token before its expiry, or a live access token of the
    /// auth server), Expired or Invalid.
    TokenCheck checkAccessToken(const QString &bearer) const;
    FakeGoTrue &auth() { return m_auth; }
    FakeKakaoOAuth &kakao() { return m_kakao; }
    FakeAppleSignIn &apple() { return m_apple; }
    /// Sends `text` verbatim as every answer's Date header (whatever its form).
    void pinDate(const QString &text) { m_pinnedDate = text.toLatin1(); }
    /// At most `rows` rows answer a table read (see FakePostgrest::setMaxRows).
    void setMaxRows(std::optional<qsizetype> rows) { m_postgrest.setMaxRows(rows); }
    /// The time of `created_at`, `updated_at`, of unpinned Date headers and of token expiry.
    void setClock(std::function<signals::Instant()> clock);

    /// Applies `fault` to the next `times` requests (negative: every request) with `method` (empty:
    /// any) and decoded `path` (empty: any), e.g. ("POST", "/rest/v1/computer_sessions").
    void addFault(const QByteArray &method, const QString &path, const Fault &fault, int times = 1);
    void clearFaults() { m_faults.clear(); }
    /// Requests that no fault set with `addFault` takes go through `faults` (random faults and the
    /// admin endpoints) from now on; null detaches. Not owned; must outlive its attachment.
    void attachFaults(FakeFaults *faults) { m_randomFaults = faults; }
    /// How function `name` answers from now on (status and raw JSON body).
    void setFunctionAnswer(const QString &name, int status, const QByteArray &body);

    /// The realtime service, for its faults and what it received.
    FakeRealtime &realtime() { return m_realtime; }
    const FakeRealtime &realtime() const { return m_realtime; }

    const QList<HttpRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    const QList<FunctionCall> &functionCalls() const { return m_functionCalls; }

    /// Every row of `table`, whoever owns it, in insertion order.
    QJsonArray rows(const QString &table) const;
    /// Inserts `row` as the service role would (no row-level security); returns the stored row.
    QJsonObject seedRow(const QString &table, const QJsonObject &row);

private:
    struct PendingFault
    {
        QByteArray method;
        QString path;
        Fault fault;
        int remaining;
    };
    struct FunctionAnswer
    {
        int status;
        QByteArray body;
    };

    HttpAction handle(const HttpRequest &request);
    HttpResponse route(const HttpRequest &request);
    HttpResponse function(const HttpRequest &request, const std::optional<QUuid> &user);
    HttpResponse appleWebCallback(const HttpRequest &request);
    /// Nothing to accept the upgrade to the realtime socket.
    std::optional<HttpAction> upgrade(const HttpRequest &request);
    /// The realtime service's view of `token`: a refusal carries the service's reason.
    FakeRealtime::Bearer realtimeBearer(const QString &token) const;
    std::optional<PendingFault> takeFault(const HttpRequest &request);

    FakeTable::Clock m_clock;
    FakePostgrest m_postgrest;
    FakeGoTrue m_auth;
    FakeKakaoOAuth m_kakao;
    FakeAppleSignIn m_apple;
    FakeRealtime m_realtime;
    LoopbackHttpServer m_server;
    QString m_anonKey { kDefaultAnonKey };
    QHash<QString, QUuid> m_users; ///< token → user
    QHash<QString, signals::Instant> m_tokenExpiry;
    QByteArray m_pinnedDate;
    QList<PendingFault> m_faults;
    FakeFaults *m_randomFaults = nullptr;
    QHash<QString, FunctionAnswer> m_functionAnswers;
    QList<HttpRequest> m_requests;
    QList<FunctionCall> m_functionCalls;
};

} // namespace lumack::test
