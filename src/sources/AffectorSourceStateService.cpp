#include "sources/AffectorSourceStateService.h"

#include "signals/Logging.h"

#include "backend/BackendRowReader.h"
#include "backend/BackendTimestamps.h"
#include "signals/ClientIds.h"

#include <QPointer>

#include <cmath>
#include <cstdio>
#include <limits>

namespace lumack::sources {

namespace {

using namespace Qt::Literals::StringLiterals;

const QString kMalformedPrefix = u"서버 응답이 예상과 달라요: "_s;
constexpr backend::RealtimeChange::Type kObservedChanges[]
    = { backend::RealtimeChange::Type::Insert, backend::RealtimeChange::Type::Update };

std::optional<AffectorSourceStateDTO> decodeRow(const QJsonValue &value, QString &error)
{
    if (!value.isObject()) {
        error = QStringLiteral("a row is not a JSON object");
        return std::nullopt;
    }
    backend::BackendRowReader reader(value.toObject());
    AffectorSourceStateDTO row;
    row.id = reader.optionalUuid("id"_L1);
    row.userId = reader.uuid("user_id"_L1);
    row.sourceId = reader.text("source_id"_L1);
    row.isPaused = reader.boolean("is_paused"_L1);
    row.pausedAt = reader.optionalTimestamp("paused_at"_L1);
    row.pauseReason = reader.optionalText("pause_reason"_L1);
    row.lastSignalAt = reader.optionalTimestamp("last_signal_at"_L1);
    row.lastSignalCount24h = reader.integer("last_signal_count_24h"_L1);
    row.schemaVersion = reader.integer("schema_version"_L1);
    row.createdAt = reader.optionalTimestamp("created_at"_L1);
    row.updatedAt = reader.optionalTimestamp("updated_at"_L1);
    if (!reader.ok()) {
        error = reader.error();
        return std::nullopt;
    }
    return row;
}

/// A realtime number as an integer: exact when it is one, truncated toward zero when it has a
/// fraction, saturated beyond 64 bits.
std::optional<qint64> truncatedInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    if (const auto exact = backend::exactJsonInteger(value))
        return exact;
    const double truncated = std::trunc(value.toDouble());
    if (truncated >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (truncated <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(truncated);
}

std::optional<signals::Instant> lenientTimestamp(const QJsonValue &value)
{
    return value.isString() ? backend::parseBackendTimestamp(value.toString()) : std::nullopt;
}

std::optional<QUuid> uuidValue(const QJsonValue &value)
{
    return value.isString() ? signals::uuidFromText(value.toString()) : std::nullopt;
}

void writeDiagnostic(const QString &text)
{
    logging::warning(lcSources(), "AffectorSourceStateService", text);
}

} // namespace

size_t qHash(const AffectorSourceStateDTO &row, size_t seed) noexcept
{
    const auto instant = [](const std::optional<signals::Instant> &at) {
        return at ? at->time_since_epoch().count() : std::numeric_limits<qint64>::min();
    };
    return qHashMulti(seed, row.id.value_or(QUuid()), row.userId, row.sourceId, row.isPaused, instant(row.pausedAt),
        row.pauseReason.value_or(QString()), instant(row.lastSignalAt), row.lastSignalCount24h, row.schemaVersion,
        instant(row.createdAt), instant(row.updatedAt));
}

AffectorSourceStateError::AffectorSourceStateError(Kind kind, QString text)
    : std::runtime_error((kMalformedPrefix + text).toStdString())
    , m_kind(kind)
    , m_text(std::move(text))
{ }

AffectorSourceStateError AffectorSourceStateError::malformedResponse(QString text)
{
    return AffectorSourceStateError(Kind::MalformedResponse, std::move(text));
}

QString AffectorSourceStateError::description() const
{
    return kMalformedPrefix + m_text;
}

std::optional<AffectorSourceStateDTO> affectorSourceStateFromRecord(const QJsonObject &record)
{
    const auto id = uuidValue(record.value("id"_L1));
    const auto userId = uuidValue(record.value("user_id"_L1));
    const QJsonValue sourceId = record.value("source_id"_L1);
    const QJsonValue isPaused = record.value("is_paused"_L1);
    if (!id || !userId || !sourceId.isString() || !isPaused.isBool())
        return std::nullopt;

    AffectorSourceStateDTO row;
    row.id = id;
    row.userId = *userId;
    row.sourceId = sourceId.toString();
    row.isPaused = isPaused.toBool();
    row.pausedAt = lenientTimestamp(record.value("paused_at"_L1));
    row.lastSignalAt = lenientTimestamp(record.value("last_signal_at"_L1));
    row.createdAt = lenientTimestamp(record.value("created_at"_L1));
    row.updatedAt = lenientTimestamp(record.value("updated_at"_L1));
    const QJsonValue reason = record.value("pause_reason"_L1);
    if (reason.isString())
        row.pauseReason = reason.toString();
    row.lastSignalCount24h = truncatedInteger(record.value("last_signal_count_24h"_L1)).value_or(0);
    row.schemaVersion = truncatedInteger(record.value("schema_version"_L1)).value_or(1);
    return row;
}

AffectorSourceStateService::AffectorSourceStateService(
    backend::BackendClient &client, signals::WallClock now, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_now(std::move(now))
{ }

QCoro::Task<void> AffectorSourceStateService::recordSignal(QUuid userId, QString sourceId)
{
    const QJsonObject row {
        { u"user_id"_s, signals::uuidText(userId) },
        { u"source_id"_s, sourceId },
        { u"last_signal_at"_s, backend::isoTimestamp(m_now()) },
        { u"schema_version"_s, 1 },
    };
    backend::UpsertRequest request { QString::fromLatin1(kTable), QJsonArray { row }, u"user_id,source_id"_s, false };
    co_await m_client.upsert(std::move(request));
}

QCoro::Task<QList<AffectorSourceStateDTO>> AffectorSourceStateService::fetchAll(QUuid userId)
{
    backend::SelectQuery query {
        QString::fromLatin1(kTable),
        { { u"user_id"_s, backend::RowFilter::Op::Eq, signals::uuidText(userId) } },
        backend::RowOrder { u"last_signal_at"_s, false, backend::RowOrder::Nulls::Last },
    };
    const QJsonArray answer = co_await m_client.select(std::move(query));

    QList<AffectorSourceStateDTO> rows;
    rows.reserve(answer.size());
    for (const QJsonValue &value : answer) {
        QString error;
        const auto row = decodeRow(value, error);
        if (!row) {
            const QString text = "Decoding affector_source_state rows failed: "_L1 + error;
            writeDiagnostic(text);
            throw AffectorSourceStateError::malformedResponse(text);
        }
        rows.append(*row);
    }
    co_return rows;
}

std::shared_ptr<backend::RealtimeChannel> AffectorSourceStateService::openChannel(const QUuid &userId)
{
    const QString user = signals::uuidText(userId);
    auto channel = m_client.channel(QString::fromLatin1(kTable) + u':' + user);
    const backend::RowFilter ofUser { u"user_id"_s, backend::RowFilter::Op::Eq, user };
    for (const backend::RealtimeChange::Type type : kObservedChanges)
        channel->listen(type, u"public"_s, QString::fromLatin1(kTable), ofUser);
    return channel;
}

void AffectorSourceStateService::attachListeners(backend::RealtimeChannel &channel, const ChangeHandler &onChange)
{
    // One listener per kind of change; each ends with this service (its context) or the channel.
    for (const backend::RealtimeChange::Type type : kObservedChanges) {
        connect(&channel, &backend::RealtimeChannel::changeReceived, this,
            [type, onChange](const backend::RealtimeChange &change) {
                if (change.type != type)
                    return;
                if (const auto row = affectorSourceStateFromRecord(change.record))
                    onChange(*row);
            });
    }
}

QCoro::Task<std::shared_ptr<backend::RealtimeChannel>> AffectorSourceStateService::subscribe(
    QUuid userId, ChangeHandler onChange)
{
    std::shared_ptr<backend::RealtimeChannel> channel = openChannel(userId);
    // Listening before joining: a change may arrive as soon as the join completes, before this
    // task resumes.
    attachListeners(*channel, onChange);
    try {
        co_await channel->subscribe();
    } catch (...) {
        // Not reported: the caller still holds the channel, which delivers once it is joined.
    }
    co_return channel;
}

} // namespace lumack::sources
