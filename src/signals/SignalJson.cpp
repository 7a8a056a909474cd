#include "signals/SignalJson.h"

#include "signals/ClientIds.h"
#include "signals/ExactJson.h"
#include "signals/IsoInstant.h"
#include "signals/JsonFieldReader.h"

namespace lumack::signals::signaljson {

using UsageSessionReducer::OpenSession;
using UsageSessionReducer::State;

QJsonObject encodeUsageState(const State &state)
{
    QJsonObject object;
    if (state.openSession) {
        object.insert(u"openSession",
            QJsonObject {
                { u"clientId"_qs, uuidText(state.openSession->clientId) },
                { u"startedAt"_qs, formatIsoSeconds(state.openSession->startedAt) },
                { u"hadVideoExtension"_qs, state.openSession->hadVideoExtension },
            });
    }
    object.insert(u"lastInputCount", exactjson::unsignedValue(state.lastInputCount));
    if (state.lastTickWall)
        object.insert(u"lastTickWall", formatIsoSeconds(*state.lastTickWall));
    if (state.lastTickMonotonic)
        object.insert(u"lastTickMonotonic", *state.lastTickMonotonic);
    if (state.lastTickAwake)
        object.insert(u"lastTickAwake", *state.lastTickAwake);
    object.insert(u"isLoginSessionActive", state.isLoginSessionActive);
    object.insert(u"timeZoneIdentifier", state.timeZoneIdentifier);
    if (state.lastHeartbeatWall)
        object.insert(u"lastHeartbeatWall", formatIsoSeconds(*state.lastHeartbeatWall));
    return object;
}

Decoded<State> decodeUsageState(const QJsonObject &object)
{
    JsonFieldReader reader(object);
    State state;
    if (const auto session = reader.optionalObject(QLatin1StringView("openSession"))) {
        JsonFieldReader sessionReader(*session, QStringLiteral("openSession."));
        OpenSession open;
        open.clientId = sessionReader.uuid(QLatin1StringView("clientId"));
        open.startedAt = sessionReader.instant(QLatin1StringView("startedAt"));
        open.hadVideoExtension = sessionReader.boolean(QLatin1StringView("hadVideoExtension"));
        if (!sessionReader.ok())
            reader.fail(sessionReader.error());
        state.openSession = open;
    }
    state.lastInputCount = reader.unsignedInteger(QLatin1StringView("lastInputCount"));
    state.lastTickWall = reader.optionalInstant(QLatin1StringView("lastTickWall"));
    state.lastTickMonotonic = reader.optionalNumber(QLatin1StringView("lastTickMonotonic"));
    state.lastTickAwake = reader.optionalNumber(QLatin1StringView("lastTickAwake"));
    state.isLoginSessionActive = reader.boolean(QLatin1StringView("isLoginSessionActive"));
    state.timeZoneIdentifier = reader.string(QLatin1StringView("timeZoneIdentifier"));
    state.lastHeartbeatWall = reader.optionalInstant(QLatin1StringView("lastHeartbeatWall"));
    if (!reader.ok())
        return { std::nullopt, reader.error() };
    return { std::move(state), {} };
}

QByteArray encodeUsageStateText(const State &state)
{
    return exactjson::serialize(encodeUsageState(state));
}

Decoded<QJsonObject> parseObject(QByteArrayView text)
{
    QJsonParseError parseError {};
    const QJsonDocument document = exactjson::parse(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return { std::nullopt,
            QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset) };
    if (!document.isObject())
        return { std::nullopt, QStringLiteral("not a JSON object") };
    return { document.object(), {} };
}

Decoded<State> decodeUsageStateText(QByteArrayView text)
{
    const auto object = parseObject(text);
    if (!object.value)
        return { std::nullopt, object.error };
    return decodeUsageState(*object.value);
}

} // namespace lumack::signals::signaljson
