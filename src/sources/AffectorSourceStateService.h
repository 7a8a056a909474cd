#pragma once

#include "backend/BackendClient.h"
#include "signals/Instant.h"
#include "signals/WallClock.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace lumack::sources {

/// One row of affector_source_state: the liveness and pause state of one signal source of the
/// user. JSON column names in comments.
struct AffectorSourceStateDTO
{
    std::optional<QUuid> id; ///< "id": the backend's
    QUuid userId; ///< "user_id"
    QString sourceId; ///< "source_id", e.g. "mac.idle"
    bool isPaused = false; ///< "is_paused": set by other clients only
    std::optional<signals::Instant> pausedAt; ///< "paused_at"
    std::optional<QString> pauseReason; ///< "pause_reason"
    std::optional<signals::Instant> lastSignalAt; ///< "last_signal_at"
    qint64 lastSignalCount24h = 0; ///< "last_signal_count_24h": set by other clients only
    qint64 schemaVersion = 1; ///< "schema_version"
    std::optional<signals::Instant> createdAt; ///< "created_at"
    std::optional<signals::Instant> updatedAt; ///< "updated_at"

    friend bool operator==(const AffectorSourceStateDTO &, const AffectorSourceStateDTO &) = default;
};

size_t qHash(const AffectorSourceStateDTO &row, size_t seed = 0) noexcept;

/// The failure of this service that is not the backend client's own.
class AffectorSourceStateError : public std::runtime_error
{
public:
    enum class Kind { MalformedResponse };

    /// Fetched rows that do not decode; `text` says why.
    static AffectorSourceStateError malformedResponse(QString text);

    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }
    /// The readable, user-facing form: "서버 응답이 예상과 달라요: " + text.
    QString description() const;

private:
    AffectorSourceStateError(Kind kind, QString text);

    Kind m_kind;
    QString m_text;
};

/// The row a realtime record stands for, or nothing when the record lacks a required piece:
/// "id" and "user_id" UUID texts, a "source_id" text and a boolean "is_paused". Timestamps that do
/// not parse and a non-text "pause_reason" become absent; a missing or non-numeric count is 0 and
/// version 1, a fractional one is truncated.
std::optional<AffectorSourceStateDTO> affectorSourceStateFromRecord(const QJsonObject &record);

/// The service of table affector_source_state: records that a signal source is alive, reads the
/// user's sources, and follows their changes. Holds no state besides the client and the clock, so
/// operations may overlap. Lives on the main thread; the client must outlive it. Backend errors
/// are thrown unchanged and never retried here.
class AffectorSourceStateService final : public QObject
{
    Q_OBJECT
public:
    static constexpr const char kTable[] = "affector_source_state";

    using ChangeHandler = std::function<void(const AffectorSourceStateDTO &)>;

    explicit AffectorSourceStateService(
        backend::BackendClient &client, signals::WallClock now = signals::systemWallClock, QObject *parent = nullptr);

    /// Sets last_signal_at of (user, source) to now, whole seconds, creating the row when needed;
    /// pause state and counters of an existing row are not sent and so stay as they are.
    QCoro::Task<void> recordSignal(QUuid userId, QString sourceId);

    /// The user's rows, newest signal first, rows never signalled last. Throws the client's error,
    /// or AffectorSourceStateError (MalformedResponse) when a row does not decode; that failure is
    /// also written to standard output.
    QCoro::Task<QList<AffectorSourceStateDTO>> fetchAll(QUuid userId);

    /// Opens the channel "affector_source_state:<USER UUID>" on the inserts and updates of the
    /// user's rows and returns it; the caller keeps it and unsubscribes it when done. A refused
    /// subscription is ignored. `onChange` is called on the main thread with every changed row that
    /// satisfies `affectorSourceStateFromRecord`, until the channel stops or this service is
    /// destroyed, whichever comes first.
    QCoro::Task<std::shared_ptr<backend::RealtimeChannel>> subscribe(QUuid userId, ChangeHandler onChange);

private:
    std::shared_ptr<backend::RealtimeChannel> openChannel(const QUuid &userId);
    void attachListeners(backend::RealtimeChannel &channel, const ChangeHandler &onChange);

    backend::BackendClient &m_client;
    signals::WallClock m_now;
};

} // namespace lumack::sources
