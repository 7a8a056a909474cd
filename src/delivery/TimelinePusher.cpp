#include "delivery/TimelinePusher.h"

#include "backend/BackendError.h"
#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "signals/Logging.h"
#include "signals/WireIdentifiers.h"

#include <exception>

namespace lumack::delivery {

using signals::formatIsoMillis;
using signals::uuidText;

TimelinePusher::TimelinePusher(backend::BackendClient &client, ComputerSessionsService &computerSessions,
    const signals::PausedSources &pausedSources, LanguageCodeProvider languageCode)
    : m_client(client)
    , m_computerSessions(computerSessions)
    , m_pausedSources(pausedSources)
    , m_languageCode(std::move(languageCode))
{ }

std::optional<QString> TimelinePusher::sourceForCategory(const QString &category)
{
    if (category == signals::wire::kFocusCategory)
        return QString(signals::wire::kFocusSourceId);
    if (category == signals::wire::kPresenceCategory)
        return QString(signals::wire::kPresenceSourceId);
    return std::nullopt;
}

namespace {
/// The event's own columns, as the table and the notice function both name them.
QJsonObject eventFields(const TimelinePusher::Row &row)
{
    QJsonObject event {
        { u"client_id"_qs, uuidText(row.clientId) },
        { u"timestamp"_qs, formatIsoMillis(row.timestamp) },
        { u"source"_qs, row.source },
        { u"category"_qs, row.category },
        { u"payload_json"_qs, row.payloadJSON },
        { u"time_zone_identifier"_qs, row.timeZoneIdentifier },
    };
    if (row.endTimestamp)
        event.insert(u"end_timestamp", formatIsoMillis(*row.endTimestamp));
    if (row.durationSeconds)
        event.insert(u"duration_seconds", *row.durationSeconds);
    return event;
}
} // namespace

QJsonObject TimelinePusher::tableRow(const Row &row, const QUuid &userId)
{
    QJsonObject object = eventFields(row);
    object.insert(u"user_id", uuidText(userId));
    object.insert(u"confidence", 1.0);
    object.insert(u"client_updated_at", formatIsoMillis(row.timestamp));
    return object;
}

namespace {
QString defaultLocale()
{
    return QStringLiteral("ko");
}

backend::UpsertRequest upsertRequest(const QList<TimelinePusher::Row> &rows, const QUuid &userId)
{
    QJsonArray objects;
    for (const TimelinePusher::Row &row : rows)
        objects.append(TimelinePusher::tableRow(row, userId));
    return backend::UpsertRequest { TimelinePusher::kTable, std::move(objects), TimelinePusher::kConflictColumns, false,
        userId };
}

/// Names the first row; a batch says how many more went with it.
QString pushFailedLine(const QList<TimelinePusher::Row> &rows, const QString &description)
{
    const TimelinePusher::Row &row = rows.constFirst();
    const QString more = rows.size() > 1 ? QStringLiteral(" and %1 more").arg(rows.size() - 1) : QString();
    return QStringLiteral("push failed %1/%2%3: %4").arg(row.category, uuidText(row.clientId), more, description);
}
} // namespace

bool TimelinePusher::isNoticeDue(const Row &row)
{
    // The focus rule compares the source without regard to case, the presence rule exactly.
    const QString category = row.category.toLower();
    const double duration = row.durationSeconds.value_or(0);
    if (category == signals::wire::kFocusCategory)
        return row.source.toLower() == signals::wire::kSource && duration >= kFocusNoticeSeconds;
    if (category == signals::wire::kPresenceCategory)
        return row.source == signals::wire::kSource && duration >= kPresenceNoticeSeconds;
    return false;
}

QCoro::Task<bool> TimelinePusher::push(Row row, QUuid userId)
{
    if (const auto source = sourceForCategory(row.category); source && m_pausedSources.isPaused(*source))
        co_return false;
    QList<Row> rows { std::move(row) };
    try {
        co_await write(std::move(rows), userId);
    } catch (...) {
        co_return false; // logged by the write
    }
    co_return true;
}

QCoro::Task<void> TimelinePusher::write(QList<Row> rows, QUuid userId)
{
    if (rows.isEmpty())
        co_return;
    // Built outside the co_await: GCC 12 cannot keep literals alive across the suspension.
    backend::UpsertRequest request = upsertRequest(rows, userId);
    std::exception_ptr failure;
    QString description;
    bool held = false;
    try {
        co_await m_client.upsert(std::move(request));
    } catch (const backend::BackendError &error) {
        description = error.description();
        held = error.kind() == backend::BackendError::Kind::NotSignedIn;
        failure = std::current_exception();
    } catch (const std::exception &error) {
        description = QString::fromUtf8(error.what());
        failure = std::current_exception();
    }
    if (failure) {
        // Rows waiting for their user's session are no failure worth a line at every drain.
        if (!held)
            logging::warning(lcDelivery(), "TimelinePusher", pushFailedLine(rows, description));
        std::rethrow_exception(failure);
    }
    for (Row &row : rows)
        co_await notify(std::move(row));
}

QJsonObject TimelinePusher::noticeBody(const Row &row, const QString &locale)
{
    return QJsonObject { { u"locale"_qs, locale }, { u"events"_qs, QJsonArray { eventFields(row) } } };
}

QCoro::Task<void> TimelinePusher::notify(Row row)
{
    if (!isNoticeDue(row))
        co_return;
    try {
        // An if rather than a conditional expression: a co_await inside one is miscompiled by GCC 12.
        QString locale;
        if (m_languageCode)
            locale = co_await m_languageCode();
        else
            locale = defaultLocale();
        QJsonObject body = noticeBody(row, locale);
        co_await m_client.invokeFunction(kNotifyFunction, std::move(body));
    } catch (...) {
        // The row is written; an announcement that fails is not retried.
    }
}

} // namespace lumack::delivery
