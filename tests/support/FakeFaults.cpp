#include "FakeFaults.h"

#include "FakePostgrest.h"
#include "FakeSupabase.h"

#include "backend/BackendTimestamps.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <vector>

namespace lumack::test {

namespace {

using namespace std::chrono_literals;

const QString kAdminPrefix = QStringLiteral("/fake-admin/");
const QString kRowsPrefix = QStringLiteral("/fake-admin/rows/");

HttpResponse serverError(int status, bool retryAfter)
{
    HttpResponse response = jsonResponse(status,
        status == 502 ? QByteArrayLiteral(R"({"message":"An invalid response was received from the upstream server"})")
            : status == 503
            ? QByteArrayLiteral(
                R"({"code":"PGRST002","details":null,"hint":null,"message":"Could not query the database for the schema cache. Retrying."})")
            : QByteArrayLiteral(R"({"message":"Internal server error"})"));
    if (retryAfter)
        response.headers.emplaceBack("Retry-After", "1");
    return response;
}

HttpResponse jwtExpired()
{
    return jsonResponse(401, R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})");
}

/// The rows a write request's body carries: an array of objects or one object.
QList<QJsonObject> bodyRows(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject())
        return { document.object() };
    QList<QJsonObject> rows;
    for (const QJsonValue &row : document.array())
        rows.append(row.toObject());
    return rows;
}

signals::Instant instantOf(const QJsonObject &row, const char *column)
{
    return backend::parseBackendTimestamp(row.value(QLatin1StringView(column)).toString())
        .value_or(signals::Instant {});
}

bool validShare(double share)
{
    return share >= 0 && share <= 1;
}

} // namespace

FakeFaults::FakeFaults(FakeSupabase &fake, quint32 seed, QObject *parent)
    : QObject(parent)
    , m_fake(fake)
    , m_random(seed)
{
    connect(&m_realtimeDrops, &QTimer::timeout, this, [this] {
        m_fake.realtime().dropConnections();
        ++m_counts.realtimeDrops;
    });
}

void FakeFaults::setSettings(const Settings &settings)
{
    m_settings = settings;
    if (settings.realtimeDropPeriod > 0ms)
        m_realtimeDrops.start(settings.realtimeDropPeriod);
    else
        m_realtimeDrops.stop();
    if (settings.jwtExpiredShare == 0)
        m_jwtExpiredLeft = 0;
}

QJsonObject FakeFaults::settingsJson(const Settings &settings)
{
    return { { QStringLiteral("errorShare"), settings.errorShare },
        { QStringLiteral("retryAfterShare"), settings.retryAfterShare },
        { QStringLiteral("resetShare"), settings.resetShare }, { QStringLiteral("lateShare"), settings.lateShare },
        { QStringLiteral("lateMs"), qint64(settings.lateDelay.count()) },
        { QStringLiteral("latencyMs"), qint64(settings.latency.count()) },
        { QStringLiteral("jwtExpiredShare"), settings.jwtExpiredShare },
        { QStringLiteral("jwtExpiredBurst"), settings.jwtExpiredBurst },
        { QStringLiteral("realtimeDropMs"), qint64(settings.realtimeDropPeriod.count()) },
        { QStringLiteral("faultAuth"), settings.faultAuth ? 1 : 0 } };
}

std::optional<FakeFaults::Settings> FakeFaults::applied(Settings settings, const QJsonObject &json, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QString &key = it.key();
        if (!it.value().isDouble())
            return fail(QStringLiteral("\"%1\" is not a number").arg(key));
        const double value = it.value().toDouble();
        double *share = key == u"errorShare" ? &settings.errorShare
            : key == u"retryAfterShare"      ? &settings.retryAfterShare
            : key == u"resetShare"           ? &settings.resetShare
            : key == u"lateShare"            ? &settings.lateShare
            : key == u"jwtExpiredShare"      ? &settings.jwtExpiredShare
                                             : nullptr;
        std::chrono::milliseconds *time = key == u"lateMs" ? &settings.lateDelay
            : key == u"latencyMs"                          ? &settings.latency
            : key == u"realtimeDropMs"                     ? &settings.realtimeDropPeriod
                                                           : nullptr;
        if (share) {
            if (!validShare(value))
                return fail(QStringLiteral("\"%1\" must be from 0 to 1").arg(key));
            *share = value;
        } else if (time) {
            if (!(value >= 0 && value <= 3'600'000))
                return fail(QStringLiteral("\"%1\" must be from 0 to 3600000 ms").arg(key));
            *time = std::chrono::milliseconds(static_cast<qint64>(value));
        } else if (key == u"faultAuth") {
            if (value != 0 && value != 1)
                return fail(QStringLiteral("\"faultAuth\" must be 0 or 1"));
            settings.faultAuth = value == 1;
        } else if (key == u"jwtExpiredBurst") {
            if (!(value >= 1 && value <= 1000))
                return fail(QStringLiteral("\"jwtExpiredBurst\" must be from 1 to 1000"));
            settings.jwtExpiredBurst = static_cast<int>(value);
        } else {
            return fail(QStringLiteral("unknown setting \"%1\"").arg(key));
        }
    }
    return settings;
}

bool FakeFaults::draw(double share)
{
    return share > 0 && m_random.generateDouble() < share;
}

std::optional<HttpAction> FakeFaults::intercept(const HttpRequest &request, const std::function<HttpResponse()> &answer)
{
    if (request.path.startsWith(kAdminPrefix))
        return HttpAction { admin(request), {} };
    ++m_counts.requests;
    const std::chrono::milliseconds latency = m_settings.latency;

    if (!m_settings.faultAuth && request.path.startsWith(u"/auth/v1/"))
        return latency > 0ms ? std::optional(HttpAction { answer(), latency }) : std::nullopt;
    const bool tableRequest = request.path.startsWith(u"/rest/v1/");
    if (tableRequest && m_jwtExpiredLeft == 0 && draw(m_settings.jwtExpiredShare))
        m_jwtExpiredLeft = m_settings.jwtExpiredBurst;
    if (tableRequest && m_jwtExpiredLeft > 0) {
        --m_jwtExpiredLeft;
        ++m_counts.jwtExpired;
        return HttpAction { jwtExpired(), latency };
    }
    if (draw(m_settings.errorShare)) {
        static constexpr int kStatuses[] = { 500, 502, 503 };
        const int status = kStatuses[m_random.bounded(3)];
        const bool retryAfter = draw(m_settings.retryAfterShare);
        ++m_counts.errors;
        m_counts.errorsWithRetryAfter += retryAfter ? 1 : 0;
        return HttpAction { serverError(status, retryAfter), latency };
    }
    if (draw(m_settings.resetShare)) {
        ++m_counts.resets;
        HttpResponse response = answer();
        // Somewhere inside the status line, the headers or the body, never the whole answer.
        const qsizetype whole = response.body.size() + 64;
        return HttpAction { std::move(response), latency, static_cast<qsizetype>(m_random.bounded(int(whole))) };
    }
    if (draw(m_settings.lateShare)) {
        ++m_counts.late;
        return HttpAction { answer(), latency + m_settings.lateDelay };
    }
    if (latency > 0ms)
        return HttpAction { answer(), latency };
    return std::nullopt;
}

QJsonObject FakeFaults::audit() const
{
    struct Audited
    {
        const char *table;
        const char *start;
        const char *end;
        QStringList groupBy; ///< rows overlap only within one group
        const char *version; ///< the column telling a newer write of a row from an older one
    };
    const Audited tables[] = {
        { "computer_sessions", "started_at", "ended_at", { QStringLiteral("device_id") }, "ended_at" },
        { "timeline_events", "timestamp", "end_timestamp", { QStringLiteral("source"), QStringLiteral("category") },
            "end_timestamp" },
    };
    QJsonObject result;
    for (const Audited &audited : tables) {
        const QString table = QString::fromLatin1(audited.table);
        // Client id → its version in the last write received. A client sends the versions of a row
        // one at a time, so the last is the newest, though its end may lie before an earlier
        // version's (a session closed at its last input after a report while it was open).
        QHash<QString, QJsonObject> lastSent;
        for (const HttpRequest &request : m_fake.requests()) {
            if (request.path != QStringLiteral("/rest/v1/") + table
                || (request.method != "POST" && request.method != "PATCH"))
                continue;
            for (const QJsonObject &row : bodyRows(request.body)) {
                const QString id = row.value(u"client_id").toString().toLower();
                if (id.isEmpty())
                    continue;
                lastSent.insert(id, row);
            }
        }
        const QJsonArray rows = m_fake.rows(table);
        QHash<QString, QJsonObject> stored;
        for (const QJsonValue &row : rows)
            stored.insert(row.toObject().value(u"client_id").toString().toLower(), row.toObject());
        QJsonArray missing;
        qint64 stale = 0;
        for (auto last = lastSent.cbegin(); last != lastSent.cend(); ++last) {
            const auto found = stored.find(last.key());
            if (found == stored.end())
                missing.append(last.key());
            else if (instantOf(*found, audited.version) != instantOf(*last, audited.version))
                ++stale;
        }
        // A missing client id can be a refused write that never landed and was never retried:
        // it is reported, not judged, here.
        struct Span
        {
            QString id;
            QString group;
            signals::Instant start;
            signals::Instant end;
        };
        std::vector<Span> spans;
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            if (row.value(QLatin1StringView(audited.end)).isNull())
                continue;
            QString group;
            for (const QString &column : audited.groupBy)
                group += row.value(column).toString() + u'\x1f';
            spans.push_back({ row.value(u"client_id").toString(), group, instantOf(row, audited.start),
                instantOf(row, audited.end) });
        }
        std::sort(spans.begin(), spans.end(),
            [](const Span &a, const Span &b) { return std::tie(a.group, a.start) < std::tie(b.group, b.start); });
        qint64 overlaps = 0;
        QJsonArray overlapping; // the pairs, for a person to look up
        for (std::size_t i = 1; i < spans.size(); ++i) {
            if (spans[i].group == spans[i - 1].group && spans[i].start < spans[i - 1].end) {
                ++overlaps;
                overlapping.append(QJsonArray { spans[i - 1].id, spans[i].id });
            }
        }
        result.insert(table,
            QJsonObject { { QStringLiteral("sent"), qint64(lastSent.size()) }, { QStringLiteral("rows"), rows.size() },
                { QStringLiteral("missing"), missing }, { QStringLiteral("stale"), stale },
                { QStringLiteral("overlaps"), overlaps }, { QStringLiteral("overlapping"), overlapping } });
    }
    return result;
}

HttpResponse FakeFaults::admin(const HttpRequest &request)
{
    if (request.path == kAdminPrefix + QStringLiteral("audit") && request.method == "GET")
        return jsonResponse(200, QJsonDocument(audit()).toJson(QJsonDocument::Compact));
    if (request.path == kAdminPrefix + QStringLiteral("faults")) {
        if (request.method == "POST") {
            QJsonParseError parse {};
            const QJsonDocument document = QJsonDocument::fromJson(request.body, &parse);
            QString error = QStringLiteral("the body is not a JSON object");
            const std::optional<Settings> changed = parse.error == QJsonParseError::NoError && document.isObject()
                ? applied(m_settings, document.object(), &error)
                : std::nullopt;
            if (!changed)
                return jsonResponse(400,
                    QJsonDocument(QJsonObject { { QStringLiteral("error"), error } }).toJson(QJsonDocument::Compact));
            setSettings(*changed);
        } else if (request.method != "GET") {
            return jsonResponse(405, R"({"error":"GET or POST"})");
        }
        const QJsonObject counts { { QStringLiteral("requests"), m_counts.requests },
            { QStringLiteral("errors"), m_counts.errors },
            { QStringLiteral("errorsWithRetryAfter"), m_counts.errorsWithRetryAfter },
            { QStringLiteral("resets"), m_counts.resets }, { QStringLiteral("late"), m_counts.late },
            { QStringLiteral("jwtExpired"), m_counts.jwtExpired },
            { QStringLiteral("realtimeDrops"), m_counts.realtimeDrops } };
        return jsonResponse(200,
            QJsonDocument(QJsonObject { { QStringLiteral("settings"), settingsJson(m_settings) },
                              { QStringLiteral("counts"), counts } })
                .toJson(QJsonDocument::Compact));
    }
    if (request.path.startsWith(kRowsPrefix) && request.method == "GET")
        return jsonResponse(200, QJsonDocument(m_fake.rows(request.path.mid(kRowsPrefix.size()))).toJson());
    return jsonResponse(404, R"({"error":"unknown admin endpoint"})");
}

} // namespace lumack::test
