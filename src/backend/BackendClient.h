#pragma once

#include "backend/BackendError.h"
#include "signals/Instant.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The operations the application needs of its backend, implemented by SupabaseClient (the hosted
// project) and LocalBackend (the embedded SQLite default). All operations run on the main thread's
// event loop and are asynchronous; every failure is a thrown `BackendError` with a readable
// description. Nothing here retries: retrying deliveries is the outbox's job.
namespace lumack::backend {

/// One row filter of a select or update; `value` is the text form of the compared value
/// (for `Is`: "null", "true" or "false").
struct RowFilter
{
    enum class Op { Eq, Neq, Lt, Lte, Gt, Gte, Is };
    QString column;
    Op op = Op::Eq;
    QString value;

    friend bool operator==(const RowFilter &, const RowFilter &) = default;
};

struct RowOrder
{
    enum class Nulls { Default, First, Last };
    QString column;
    bool ascending = false;
    Nulls nulls = Nulls::Default;
};

struct SelectQuery
{
    QString table;
    QList<RowFilter> filters; ///< ANDed
    std::optional<RowOrder> order;
    /// The columns each row carries; empty: every column. Large reads ask only for what they use.
    QStringList columns;
    /// At most this many rows (not negative). A hosted project also caps every answer at a maximum
    /// of its own (1000 rows by default), so a caller that needs every row reads on until an answer
    /// brings no new row.
    std::optional<qsizetype> limit;
    /// Rows equal in `order` come in the order of this column; a unique column makes the order
    /// total, which reading page by page with `offset` needs (a store returns ties in no fixed
    /// order otherwise).
    std::optional<RowOrder> thenOrder;
    /// The first this many rows of the ordered answer are left out (not negative).
    qsizetype offset = 0;
};

/// A read of the time spans rows cover, for reads of many rows that need little of each: every
/// row matching `filters` whose `startColumn` and `endColumn` (timestamp columns) both hold a
/// value, with the texts of `textColumns`.
struct SpanQuery
{
    QString table;
    QList<RowFilter> filters; ///< ANDed, as in a select
    QString startColumn;
    QString endColumn;
    QStringList textColumns;
};

struct RowSpan
{
    signals::Instant start;
    signals::Instant end;
    QStringList texts; ///< one per text column, in its order; a null is an empty text
};

struct UpsertRequest
{
    QString table;
    QJsonArray rows;
    QString onConflict; ///< comma-separated column list, e.g. "user_id,client_id"
    bool returnRepresentation = false; ///< ask for the written rows back (they are not read)
    /// When set, the rows are written only with this user's own session: with nobody or someone
    /// else signed in, the upsert throws `NotSignedIn` and sends nothing. Rows that belong to one
    /// user must never go out under another user's token.
    std::optional<QUuid> asUser;
};

struct UpdateRequest
{
    QString table;
    QJsonObject values; ///< only these columns are written
    QList<RowFilter> filters;
};

/// A user as the auth server describes them.
struct AuthUser
{
    QUuid id;
    QString email; ///< empty when the user has none

    friend bool operator==(const AuthUser &, const AuthUser &) = default;
};

/// The signed-in user as the backend knows them.
struct AuthSession
{
    QUuid userId;
    QString accessToken; ///< never logged
    QString refreshToken; ///< never logged
    std::optional<signals::Instant> expiresAt;
    QString email; ///< empty when unknown (the local owner has none)

    friend bool operator==(const AuthSession &, const AuthSession &) = default;
};

/// What verifying a one-time token gives: always the user; a session only when the server signed
/// them in (a verified token may confirm the user without starting a session).
struct OneTimeTokenOutcome
{
    AuthUser user;
    std::optional<AuthSession> session;
};

/// One change of a row delivered by a realtime channel.
struct RealtimeChange
{
    enum class Type { Insert, Update, Delete };
    Type type = Type::Insert;
    QString schema;
    QString table;
    QJsonObject record; ///< the new row (insert, update)
    QJsonObject oldRecord; ///< the old row's key (update, delete)
};

/// A named realtime channel on row changes. Register the wanted changes, then `subscribe`;
/// changes arrive as `changeReceived` on the main thread until `unsubscribe` or destruction.
/// A listener that connects with itself as context stops receiving when it is destroyed.
///
/// A backend whose channels can be interrupted (a lost connection) rejoins them by itself and then
/// emits `resubscribed`: changes made while a channel was not joined are never delivered, so a
/// listener that keeps state derived from the rows reads them again. A channel the backend ends
/// after it was joined emits `failed` and delivers nothing more until subscribed again.
class RealtimeChannel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~RealtimeChannel() override = default;

    virtual QString name() const = 0;
    /// Registers for changes of `type` in `schema`.`table`, optionally restricted by `filter`
    /// (Eq only). Call before `subscribe`.
    virtual void listen(
        RealtimeChange::Type type, const QString &schema, const QString &table, std::optional<RowFilter> filter)
        = 0;
    /// Joins the channel; throws when the backend refuses the join.
    virtual QCoro::Task<void> subscribe() = 0;
    /// Leaves the channel; never throws.
    virtual QCoro::Task<void> unsubscribe() = 0;

Q_SIGNALS:
    void changeReceived(const lumack::backend::RealtimeChange &change);
    /// Joined again after an interruption; changes made in between were not delivered.
    void resubscribed();
    /// Ended by the backend (a rejected token, a failed subscription). A failure while
    /// `subscribe` is still waiting is thrown by it instead.
    void failed(const lumack::backend::BackendError &error);
};

class BackendClient
{
public:
    virtual ~BackendClient() = default;

    // Tables.
    virtual QCoro::Task<QJsonArray> select(SelectQuery query) = 0;
    /// Hands the spans `query` asks for to `take` as they are read, by ascending start (rows of one
    /// start by ascending "id"), all in one read; returns how many rows were left out because the
    /// start or end held no timestamp. Nothing, and `take` is never called, when this backend
    /// answers no such read: the caller then selects the rows, page by page. A backend answers it
    /// only where it costs much less than the select: the embedded store, whose rows need not go
    /// through JSON.
    virtual QCoro::Task<std::optional<int>> selectSpans(SpanQuery query, std::function<void(const RowSpan &)> take)
    {
        Q_UNUSED(query);
        Q_UNUSED(take);
        co_return std::nullopt;
    }
    virtual QCoro::Task<void> upsert(UpsertRequest request) = 0;
    virtual QCoro::Task<void> update(UpdateRequest request) = 0;

    // Functions. Sends the user's access token as bearer when signed in; returns the decoded JSON
    // answer (null when the answer has no JSON body).
    virtual QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonObject body) = 0;

    // Auth.
    /// The signed-in user; throws `NotSignedIn` when there is none.
    virtual QCoro::Task<AuthSession> currentSession() = 0;
    /// The signed-in user, for adopting the session kept from an earlier run at start: like
    /// `currentSession`, except that a session whose renewal fails for want of an answer (no
    /// network yet, server trouble) is given as it is, and its renewal is retried by the backend.
    /// Only a renewal the server refuses (or no session) throws `NotSignedIn`.
    virtual QCoro::Task<AuthSession> storedSession() { return currentSession(); }
    /// `listener` is called on the main thread when the backend ends the session by itself (the
    /// server refused to renew it), never for `signOut`. A backend whose sessions cannot end so
    /// never calls it. One listener; a later call replaces it, an empty one removes it.
    virtual void setSessionEndedListener(std::function<void()> listener) { Q_UNUSED(listener); }
    /// The URL to open in a browser for an OAuth sign-in with `provider`, returning to `redirectTo`.
    virtual QCoro::Task<QUrl> oauthSignInUrl(QString provider, QUrl redirectTo) = 0;
    /// Completes an OAuth sign-in from the callback URL the browser was sent to. Throws
    /// `StrayCallback` when the URL is no answer to the sign-in pending here (it carries no code,
    /// or a code of another sign-in): that sign-in stays pending, for its own callback.
    virtual QCoro::Task<AuthSession> sessionFromCallback(QUrl callback) = 0;
    virtual QCoro::Task<AuthSession> signInWithIdToken(QString provider, QString idToken, QString nonce) = 0;
    /// Verifies a one-time (magic link) token sent to `email`; a session is adopted only when the
    /// outcome carries one.
    virtual QCoro::Task<OneTimeTokenOutcome> verifyOneTimeToken(QString email, QString token) = 0;
    /// Ends the session locally, its stored copy included, before anything is asked of the server;
    /// then ends it on the server everywhere (global scope). A failure thrown concerns only the
    /// server's part: the local session is gone whatever happens.
    virtual QCoro::Task<void> signOut() = 0;
    /// Removes the stored copy of the session at once, so that no later start finds it, while the
    /// session goes on serving this run until `signOut` (a sign-out's last deliveries need it). A
    /// backend that keeps no session across runs does nothing.
    virtual QCoro::Task<void> forgetStoredSession() { co_return; }

    // Realtime.
    /// A new, unsubscribed channel named `name` (e.g. "affector_source_state:<USER UUID>").
    virtual std::shared_ptr<RealtimeChannel> channel(QString name) = 0;
};

} // namespace lumack::backend
