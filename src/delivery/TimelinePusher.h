#pragma once

#include "backend/BackendClient.h"
#include "signals/DeliveryPorts.h"
#include "signals/Instant.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace lumack::delivery {

class ComputerSessionsService;

/// Writes timeline events of this machine into timeline_events and asks the backend to announce
/// long ones. One per process, on the main thread; it also carries the computer-sessions service
/// so that the outbox transport reaches both writers through it. Holds no mutable state.
class TimelinePusher final
{
public:
    static inline const QString kTable = QStringLiteral("timeline_events");
    static inline const QString kNotifyFunction = QStringLiteral("timeline-event-notify");
    /// Only stretches long enough to mean something to the user are announced on their phone: a
    /// quarter of an hour in one application, half an hour of continuous presence. Shorter events
    /// are written all the same.
    static constexpr double kFocusNoticeSeconds = 900;
    static constexpr double kPresenceNoticeSeconds = 1800;

    /// One timeline event. Its JSON form (the outbox payload) uses the field names as keys.
    struct Row
    {
        QUuid clientId;
        signals::Instant timestamp;
        std::optional<signals::Instant> endTimestamp;
        std::optional<double> durationSeconds;
        QString source;
        QString category;
        QString payloadJSON; ///< a JSON object as text, made by the producer
        QString timeZoneIdentifier;

        friend bool operator==(const Row &, const Row &) = default;
    };

    /// The application's current language code, asked at each announcement.
    using LanguageCodeProvider = std::function<QCoro::Task<QString>()>;

    TimelinePusher(backend::BackendClient &client, ComputerSessionsService &computerSessions,
        const signals::PausedSources &pausedSources, LanguageCodeProvider languageCode);

    ComputerSessionsService &computerSessionsService() const { return m_computerSessions; }

    /// Writes the row for `userId` and, when due, announces it. False, with no traffic, when the
    /// category's source is paused; false, with a diagnostic line, when the write fails; true
    /// otherwise, whatever the announcement did. Never throws.
    QCoro::Task<bool> push(Row row, QUuid userId);

    /// Writes the rows for `userId` in one request, all or none, in their order, only with that
    /// user's own session, then announces those that are due (an announcement that fails is not
    /// retried). No pause check: the caller leaves out what is paused. A failed write is thrown
    /// unchanged (`BackendError`) and logged in one diagnostic line, unless it failed for want of
    /// the user's session (`NotSignedIn`). No two rows may share a client id.
    QCoro::Task<void> write(QList<Row> rows, QUuid userId);

    /// The conflict columns of the rows' upsert.
    static inline const QString kConflictColumns = QStringLiteral("client_id,user_id");

    /// The source id a category belongs to ("mac_app_focus" → "mac.window_focus", "mac_user_active"
    /// → "mac.idle"; exact and case-sensitive); nothing for any other category.
    static std::optional<QString> sourceForCategory(const QString &category);

    /// The table row written for `row`.
    static QJsonObject tableRow(const Row &row, const QUuid &userId);
    /// Whether `row` is announced: a focus or presence event of this application's own source that
    /// lasted at least the category's notice threshold. Events of other sources or categories never are.
    static bool isNoticeDue(const Row &row);
    /// The body of the announcement of `row` in `locale`.
    static QJsonObject noticeBody(const Row &row, const QString &locale);

private:
    QCoro::Task<void> notify(Row row);

    backend::BackendClient &m_client;
    ComputerSessionsService &m_computerSessions;
    const signals::PausedSources &m_pausedSources;
    LanguageCodeProvider m_languageCode;
};

} // namespace lumack::delivery
