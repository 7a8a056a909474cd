#include "cli/ReplayTrace.h"

#include "signals/ClientIds.h"
#include "signals/IsoInstant.h"
#include "signals/JsonFieldReader.h"
#include "signals/WireIdentifiers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace lumack::cli::replaytrace {

using namespace lumack::signals;
using Kind = SignalSystemEvent::Kind;

namespace {

/// Builds one JSON object with its keys in the order they are added (the trace format fixes the
/// order; QJsonObject would sort them). Values are escaped by Qt's own writer.
class OrderedObject
{
public:
    OrderedObject &add(const char *key, const QByteArray &rawJson)
    {
        m_text.append(m_text.size() == 1 ? "\"" : ",\"").append(key).append("\":").append(rawJson);
        return *this;
    }
    OrderedObject &add(const char *key, const QString &text) { return add(key, quoted(text)); }
    OrderedObject &add(const char *key, bool flag) { return add(key, QByteArray(flag ? "true" : "false")); }
    OrderedObject &add(const char *key, qsizetype number) { return add(key, QByteArray::number(number)); }
    OrderedObject &add(const char *key, Instant at) { return add(key, formatIsoMillis(at)); }
    QByteArray close() { return m_text.append('}'); }

    static QByteArray quoted(const QString &text)
    {
        QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
        return array.sliced(1, array.size() - 2);
    }

private:
    QByteArray m_text { "{" };
};

OrderedObject effectHeader(qsizetype tick, const char *reducer, const char *effect)
{
    OrderedObject object;
    object.add("tick", tick).add("reducer", QString::fromLatin1(reducer)).add("effect", QString::fromLatin1(effect));
    return object;
}

/// An instant that may carry a fractional second (recorded traces keep sub-second wall times).
std::optional<Instant> fractionalInstant(JsonFieldReader &reader, QLatin1StringView key)
{
    const QString text = reader.string(key);
    if (!reader.ok())
        return std::nullopt;
    const auto at = parseIsoInstant(text, FractionalSeconds::Allow);
    if (!at)
        reader.fail(QStringLiteral("\"%1\" is not an ISO-8601 instant").arg(key));
    return at;
}

} // namespace

signaljson::Decoded<SignalTick> decodeTick(QByteArrayView line)
{
    const auto parsed = signaljson::parseObject(line);
    if (!parsed.value)
        return { std::nullopt, parsed.error };
    const QJsonObject &object = *parsed.value;
    JsonFieldReader reader(object);
    SignalTick tick;

    const QString eventName = reader.string(QLatin1StringView("event"));
    const auto kind = eventKindFromName(eventName);
    if (reader.ok() && !kind)
        reader.fail(QStringLiteral("unknown event \"%1\"").arg(eventName));
    if (kind == Kind::TimeZoneChanged) {
        const QString zone = reader.string(QLatin1StringView("timeZone"));
        if (reader.ok() && zone.isEmpty())
            reader.fail(QStringLiteral("\"timeZone\" is empty"));
        tick.event = SignalSystemEvent::timeZoneChanged(zone);
    } else if (kind) {
        if (object.contains(u"timeZone"))
            reader.fail(QStringLiteral("\"timeZone\" is only allowed with timeZoneChanged"));
        tick.event = SignalSystemEvent(*kind);
    }

    if (const auto wall = fractionalInstant(reader, QLatin1StringView("wallNow")))
        tick.wallNow = *wall;
    tick.monotonicNow = reader.number(QLatin1StringView("monotonicNow"));
    tick.awakeNow = reader.number(QLatin1StringView("awakeNow"));

    JsonFieldReader input(reader.object(QLatin1StringView("input")), QStringLiteral("input."));
    if (reader.ok()) {
        tick.input.secondsSinceLastInput = input.number(QLatin1StringView("secondsSinceLastInput"));
        tick.input.cumulativeInputCount = input.unsignedInteger(QLatin1StringView("cumulativeInputCount"));
        if (input.ok() && !(tick.input.secondsSinceLastInput >= 0))
            input.fail(QStringLiteral("\"input.secondsSinceLastInput\" is negative"));
        if (!input.ok())
            reader.fail(input.error());
    }
    tick.hasDisplaySleepAssertion = reader.boolean(QLatin1StringView("hasDisplaySleepAssertion"));

    if (const auto app = reader.optionalObject(QLatin1StringView("frontmostApp"))) {
        JsonFieldReader appReader(*app, QStringLiteral("frontmostApp."));
        FrontmostApp front { appReader.string(QLatin1StringView("bundleId")),
            appReader.string(QLatin1StringView("appName")) };
        if (!appReader.ok())
            reader.fail(appReader.error());
        tick.frontmostApp = std::move(front);
    }
    if (!reader.ok())
        return { std::nullopt, reader.error() };
    return { std::move(tick), {} };
}

QByteArray encodeEffect(qsizetype tick, const UsageSessionReducer::Effect &effect)
{
    using namespace UsageSessionReducer;
    if (const auto *upsert = std::get_if<UpsertSession>(&effect)) {
        const UsageSessionRecord &r = upsert->record;
        const QByteArray record = OrderedObject()
                                      .add("clientId", uuidText(r.clientId))
                                      .add("startedAt", r.startedAt)
                                      .add("endedAt", r.endedAt)
                                      .add("hadVideoExtension", r.hadVideoExtension)
                                      .add("timeZoneIdentifier", r.timeZoneIdentifier)
                                      .close();
        return effectHeader(tick, "usage", "upsertSession")
            .add("stillOpen", upsert->stillOpen)
            .add("record", record)
            .close();
    }
    const QLatin1StringView name = std::holds_alternative<BeginProcessActivity>(effect) ? wire::kBeginActivityEffect
        : std::holds_alternative<EndProcessActivity>(effect)                            ? wire::kEndActivityEffect
                                                             : QLatin1StringView("persistJournal");
    return effectHeader(tick, "usage", name.data()).close();
}

QByteArray encodeEffect(qsizetype tick, const FocusSegmentReducer::Effect &effect)
{
    if (const auto *push = std::get_if<FocusSegmentReducer::PushSegment>(&effect)) {
        const FocusSegmentRecord &r = push->record;
        const QByteArray record = OrderedObject()
                                      .add("bundleId", r.bundleId)
                                      .add("appName", r.appName)
                                      .add("startedAt", r.startedAt)
                                      .add("endedAt", r.endedAt)
                                      .add("timeZoneIdentifier", r.timeZoneIdentifier)
                                      .close();
        return effectHeader(tick, "focus", "pushSegment").add("record", record).close();
    }
    return effectHeader(tick, "focus", "recordHeartbeat").close();
}

QByteArray encodeEffect(qsizetype tick, const PresenceReducer::Effect &effect)
{
    if (const auto *push = std::get_if<PresenceReducer::PushSegment>(&effect)) {
        const PresenceSegmentRecord &r = push->record;
        const QByteArray record = OrderedObject()
                                      .add("startedAt", r.startedAt)
                                      .add("endedAt", r.endedAt)
                                      .add("timeZoneIdentifier", r.timeZoneIdentifier)
                                      .close();
        return effectHeader(tick, "presence", "pushSegment").add("record", record).close();
    }
    return effectHeader(tick, "presence", "recordHeartbeat").close();
}

QByteArray encodeFinal(const UsageSessionReducer::State &usage)
{
    return "{\"final\":{\"usage\":" + signaljson::encodeUsageStateText(usage) + "}}";
}

} // namespace lumack::cli::replaytrace
