#pragma once

#include "backend/BackendClient.h"
#include "signals/WallClock.h"

#include <QList>
#include <QSqlDatabase>

#include <chrono>
#include <memory>

class QSettings;
class QSqlQuery;

namespace lumack::backend {

namespace local {
class ChangeFeed;
struct Statement;
} // namespace local

/// The embedded backend: the four tables in one SQLite file, written with the hosted backend's
/// semantics (merge upserts on a unique key, filtered updates, ordered selects, `id` and
/// `created_at` given on insert, `updated_at` on every write), a local owner who is always signed
/// in, and realtime changes of the writes made through this object.
///
/// Confined to the thread that made it (the main thread). Every operation finishes before its task
/// is first awaited; failures are thrown as `BackendError`: Invalid for unknown tables, columns or
/// ill-typed values, Storage when the file cannot be opened, read or written (a corrupt file is
/// reported and left untouched), NotAvailable for sign-in and for functions other than
/// "timeline-event-notify". A write is acknowledged only once its transaction is committed.
class LocalBackend final : public BackendClient
{
public:
    /// The settings key holding the local owner's user id (canonical UUID text), made on first use.
    static constexpr const char kOwnerIdSettingsKey[] = "LocalBackend/ownerUserId";

    /// Why the owner id setting of `settings` cannot be used, and what follows from it, in one line
    /// naming the setting; empty when it holds a usable id (a UUID other than all zeros) or none.
    /// A new owner takes the place of an unusable id only while the store at `databasePath` holds
    /// no record of any owner (`holdsRecords`): recorded rows are never handed to a stranger, and
    /// until the setting is corrected the owner is refused (Storage, with this text). Reads only.
    static QString ownerProblem(const QSettings &settings, const QString &databasePath);
    /// Whether the store at `databasePath` holds a row in any table, of any owner. Opened read-only
    /// and never made: no file holds nothing; a file that cannot be read counts as holding records.
    static bool holdsRecords(const QString &databasePath);
    /// The one function the local backend answers; its invocations are recorded.
    static constexpr const char kNotifyFunction[] = "timeline-event-notify";
    /// How long a recorded invocation is kept: each new one removes those older than this.
    static constexpr std::chrono::days kFunctionCallsKept { 30 };

    /// When a committed write reaches the disk. Either way a write is acknowledged only after its
    /// commit, and a crash of the process never loses or corrupts it.
    enum class Durability {
        /// The log is synced at every commit: an acknowledged write also survives a crash of the
        /// system or a loss of power. Each write costs one sync of the disk.
        Synced,
        /// The log is synced at checkpoints only: a crash of the system or a loss of power may undo
        /// the latest acknowledged writes (never corrupt the file). For bulk loads and slow disks.
        Deferred,
    };

    struct FunctionCall
    {
        QString name;
        QJsonObject body;
        signals::Instant calledAt;
    };

    /// `databasePath` is the SQLite file (created, with its folder, at first use); `settings` keeps
    /// the owner id and must outlive the backend; `now` stamps `created_at` and `updated_at`.
    LocalBackend(QString databasePath, QSettings &settings, signals::WallClock now = signals::systemWallClock,
        Durability durability = Durability::Synced);
    ~LocalBackend() override;

    LocalBackend(const LocalBackend &) = delete;
    LocalBackend &operator=(const LocalBackend &) = delete;

    QCoro::Task<QJsonArray> select(SelectQuery query) override;
    /// Every matching row, as the store holds it: the columns are checked as for a select (Invalid
    /// for an unknown one, or a start or end column that is no timestamp).
    QCoro::Task<std::optional<int>> selectSpans(SpanQuery query, std::function<void(const RowSpan &)> take) override;
    QCoro::Task<void> upsert(UpsertRequest request) override;
    QCoro::Task<void> update(UpdateRequest request) override;

    /// Records the call and answers null for "timeline-event-notify"; anything else is NotAvailable.
    QCoro::Task<QJsonValue> invokeFunction(QString name, QJsonObject body) override;

    /// The local owner: the stored user id, no token, no e-mail, no expiry.
    QCoro::Task<AuthSession> currentSession() override;
    QCoro::Task<QUrl> oauthSignInUrl(QString provider, QUrl redirectTo) override;
    QCoro::Task<AuthSession> sessionFromCallback(QUrl callback) override;
    QCoro::Task<AuthSession> signInWithIdToken(QString provider, QString idToken, QString nonce) override;
    QCoro::Task<OneTimeTokenOutcome> verifyOneTimeToken(QString email, QString token) override;
    /// The local owner cannot sign out; does nothing.
    QCoro::Task<void> signOut() override;

    std::shared_ptr<RealtimeChannel> channel(QString name) override;

    /// The recorded function invocations of the last `kFunctionCallsKept`, oldest first.
    QList<FunctionCall> recordedFunctionCalls();

private:
    QJsonArray selectNow(const SelectQuery &query);
    int selectSpansNow(const SpanQuery &query, const std::function<void(const RowSpan &)> &take);
    void upsertNow(const UpsertRequest &request);
    void updateNow(const UpdateRequest &request);
    void recordFunctionCall(const QString &name, const QJsonObject &body);
    AuthSession ownerSession();

    /// The open database, opening and preparing the file first when needed.
    QSqlDatabase &database();
    void prepareSchema();
    QSqlQuery run(const local::Statement &statement);

    QString m_path;
    QString m_connectionName;
    QSettings &m_settings;
    signals::WallClock m_now;
    Durability m_durability;
    QSqlDatabase m_database;
    bool m_ready = false;
    std::unique_ptr<local::ChangeFeed> m_feed;
};

} // namespace lumack::backend
